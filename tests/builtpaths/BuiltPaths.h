// SPDX-License-Identifier: Apache-2.0
// Where the built files a test runs or loads are (zksnap, zkfiler, the
// plug-in, shims, source folders it reads): the test code names each by a
// macro, ZKSNAP_PATH say, which zk_test_paths() in CMakeLists.txt
// defines as BuiltPath("ZKSNAP_PATH") and answers in a source it generates
// into the build folder. So no compile line and no test source holds a
// path of the checkout or of its build, and a compiler cache serves a
// fresh checkout in another folder.
#ifndef ZK_TESTS_BUILTPATHS_BUILTPATHS_H_
#define ZK_TESTS_BUILTPATHS_BUILTPATHS_H_

namespace zktest {

// The path zk_test_paths() gave for sName; aborts for a name it did not
// give (a test built without its paths).
const char* BuiltPath(const char* pszName);

}  // namespace zktest

#endif  // ZK_TESTS_BUILTPATHS_BUILTPATHS_H_
