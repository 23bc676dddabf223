// The parent role's preparation of the environment before it expands the
// target directory spec.
#pragma once

// Removes TAVRIN_ONEFILE_START, TAVRIN_ONEFILE_TIME_US and
// TAVRIN_ONEFILE_RANDOM, in that order, so that the expansion makes fresh
// values for this run instead of reusing those inherited from the starter;
// then sets TAVRIN_ONEFILE_PARENT to this process's id in decimal. Aborts
// if the id text cannot be widened or does not fit its buffers.
void prepare_parent_environment();
