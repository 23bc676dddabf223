"""Shared parts of the build commands in bin/: atomic outputs, the checks of
a block and its main module, and Authenticode signing."""
