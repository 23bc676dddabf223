# Path spec expansion and the random token.
tavrin_test(random_token_test
  SOURCES tests/random_token_test.cpp
  LIBS tavrin_pathspec)

tavrin_test(path_spec_test
  SOURCES tests/path_spec_test.cpp
  LIBS tavrin_pathspec)
