// The runtime tests' fixture (temporary folders, environment, a tiny runtime
// archive), shared with this test binary.
#include "../runtime/fixture.cpp"
