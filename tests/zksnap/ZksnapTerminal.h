// SPDX-License-Identifier: Apache-2.0
// A program run on a pseudo-terminal of its own, and a small terminal that
// turns what it wrote there into the lines on the screen: carriage return,
// erase to the end of the line ("\x1b[K"), erase the line ("\x1b[2K"),
// newline, and wrapping at the last column. Anything else that is not
// printable is noted, never interpreted.
#ifndef ZK_TESTS_ZKSNAP_ZKSNAPTERMINAL_H_
#define ZK_TESTS_ZKSNAP_ZKSNAPTERMINAL_H_

#include <string>
#include <vector>

namespace zktest {

// What a terminal of nColumns columns shows after the bytes.
struct Screen {
  std::vector<std::string> vLines;  // trailing blanks and empty lines cut
  // Every line drawn over in place: the text of the line as it stood when
  // a "\r" came (a progress line each time it is redrawn).
  std::vector<std::string> vDrawn;
  bool bWrapped = false;  // something reached past the last column
  std::string sUnknown;   // control bytes and sequences it does not know
};
Screen Show(const std::string& sBytes, int nColumns);

// The lines, each ending "\n".
std::string Joined(const std::vector<std::string>& v);

struct PtyRun {
  int nExit = -1;         // exit status; -1 when killed or not started
  std::string sTerminal;  // everything written to the terminal
  std::string sOut;       // standard output, when it went to a file
};
// Runs sProgram ARGS with the test clock preloaded on a new terminal of
// nColumns columns: its stdin, stdout and stderr, or its stdout to the
// file sOutFile when that is not empty. vEnv adds "KEY=VALUE" settings
// (COLUMNS is unset otherwise). When sUntil is given, the program gets
// SIGTERM once the terminal shows it. Waits at most a minute for output.
PtyRun RunOnTerminal(const std::string& sProgram,
                     const std::vector<std::string>& vArgs, int nColumns,
                     const std::string& sOutFile,
                     const std::vector<std::string>& vEnv = {},
                     const std::string& sUntil = "");

}  // namespace zktest

#endif  // ZK_TESTS_ZKSNAP_ZKSNAPTERMINAL_H_
