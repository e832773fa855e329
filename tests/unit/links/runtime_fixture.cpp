// The runtime tests' fixture (temporary folders, environment), shared with
// this test binary.
#include "../runtime/fixture.cpp"
