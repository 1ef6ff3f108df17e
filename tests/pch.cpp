// Builds the precompiled gtest header that the test executables share.
