# Environment variables and the parent's preparation of the environment.
tavrin_test(env_vars_test
  SOURCES env_vars_test.cpp parent_env_test.cpp
  LIBS tavrin_launcher_services)
