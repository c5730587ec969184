// SPDX-License-Identifier: Apache-2.0
#include "tests/zksnap/ZksnapTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/builtpaths/BuiltPaths.h"
#include "tests/testclock/ZkTestClock.h"
#include "tests/zksnap/ZksnapTestSupport.h"

namespace zktest {

namespace {

// Only trailing spaces are dropped, so the padding Show adds when it writes past a row's end does
// not count: "ab  " becomes "ab", and an all-blank row becomes "".
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// The cursor is a row and column in a grid that grows one row per newline or wrap. A "\r" records
// the row as it stands in vDrawn and returns to column 0 without erasing, so the next text
// overwrites in place.
Screen Show(const std::string& sBytes, int nColumns) {
  Screen o;
  std::vector<std::string> vRows(1);
  size_t nRow = 0, nCol = 0;
  for (size_t i = 0; i < sBytes.size(); ++i) {
    const char c = sBytes[i];
    if (c == '\r') {
      if (!Trimmed(vRows[nRow]).empty())
        o.vDrawn.push_back(Trimmed(vRows[nRow]));
      nCol = 0;
    } else if (c == '\n') {
      // A newline moves down one row and keeps the column; the "\r" the terminal puts before it
      // does the return.
      if (++nRow == vRows.size()) vRows.emplace_back();
    } else if (c == '\x1b') {
      size_t n = i + 1;
      std::string sParams;
      if (n < sBytes.size() && sBytes[n] == '[') {
        ++n;
        while (n < sBytes.size() &&
               ((sBytes[n] >= '0' && sBytes[n] <= '9') || sBytes[n] == ';')) {
          sParams += sBytes[n++];
        }
      }
      // Only "ESC [ K", "ESC [ 0 K" and "ESC [ 2 K" are understood; n > i + 1 holds only once the
      // '[' was read. For anything else just "ESC" is noted, and the bytes after it are handled as
      // text.
      if (n < sBytes.size() && sBytes[n] == 'K' && n > i + 1 &&
          (sParams.empty() || sParams == "0" || sParams == "2")) {
        std::string& sLine = vRows[nRow];
        // "2" empties the whole row; the default cuts at the cursor, so "abcdef" with the cursor
        // at column 3 becomes "abc". The cursor does not move.
        if (sParams == "2") {
          sLine.clear();
        } else if (sLine.size() > nCol) {
          sLine.resize(nCol);
        }
        i = n;
      } else {
        o.sUnknown += "ESC";
      }
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // Bytes from 0x80 up are not caught here, so each byte of a UTF-8 character takes one
      // column.
      o.sUnknown += "\\x" + std::to_string(static_cast<int>(c));
    } else {
      // A wrap happens only when a byte arrives with the cursor already past the last column. At
      // 40 columns, 40 characters fill one row, and the 41st sets bWrapped.
      if (nCol >= static_cast<size_t>(nColumns)) {
        o.bWrapped = true;
        nCol = 0;
        if (++nRow == vRows.size()) vRows.emplace_back();
      }
      std::string& sLine = vRows[nRow];
      if (sLine.size() <= nCol) sLine.resize(nCol + 1, ' ');
      sLine[nCol++] = c;
    }
  }
  // Trailing empty rows are dropped, so a final "\n", or a line erased to nothing, leaves no
  // entry.
  for (const std::string& s : vRows) o.vLines.push_back(Trimmed(s));
  while (!o.vLines.empty() && o.vLines.back().empty()) o.vLines.pop_back();
  return o;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

PtyRun RunOnTerminal(const std::string& sProgram,
                     const std::vector<std::string>& vArgs, int nColumns,
                     const std::string& sOutFile,
                     const std::vector<std::string>& vEnv,
                     const std::string& sUntil) {
  PtyRun r;
  const std::string sPreload = PreloadFor(ZK_TEST_CLOCK_PRELOAD);
  winsize oSize{};
  oSize.ws_row = 50;
  oSize.ws_col = static_cast<unsigned short>(nColumns);
  int nMaster = -1;
  // forkpty makes the new terminal the child's stdin, stdout and stderr, at 50 rows and nColumns
  // columns.
  const pid_t nPid = forkpty(&nMaster, nullptr, nullptr, &oSize);
  if (nPid == 0) {
    setenv("LD_PRELOAD", sPreload.c_str(), 1);
    // With COLUMNS unset the width comes from the terminal size. vEnv is applied afterwards, so it
    // can set COLUMNS again.
    unsetenv("COLUMNS");
    for (const std::string& s : vEnv) {
      const size_t n = s.find('=');
      setenv(s.substr(0, n).c_str(), s.substr(n + 1).c_str(), 1);
    }
    if (!sOutFile.empty()) {
      const int nOut =
          open(sOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(nOut, 1);
    }
    std::vector<std::string> vAll = {sProgram};
    vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
    std::vector<char*> vArgv;
    for (std::string& s : vAll) vArgv.push_back(&s[0]);
    vArgv.push_back(nullptr);
    execv(vArgv[0], vArgv.data());
    _exit(127);
  }
  if (nPid < 0) return r;
  bool bStopped = false, bSilent = false;
  for (;;) {
    pollfd oPoll = {nMaster, POLLIN, 0};
    // A minute with nothing to read ends the loop, and the child is then killed.
    if (poll(&oPoll, 1, 60000) <= 0) {
      bSilent = true;
      break;
    }
    char aBuffer[4096];
    const ssize_t n = read(nMaster, aBuffer, sizeof(aBuffer));
    if (n <= 0) break;  // the program has ended
    r.sTerminal.append(aBuffer, static_cast<size_t>(n));
    // The whole text so far is searched, so a match split across two reads is still found. SIGTERM
    // goes once, and reading goes on until the program ends.
    if (!bStopped && !sUntil.empty() && Has(r.sTerminal, sUntil)) {
      kill(nPid, SIGTERM);
      bStopped = true;
    }
  }
  close(nMaster);
  // The kill comes before waitpid, so a program that hangs cannot block the wait.
  if (bSilent) kill(nPid, SIGKILL);  // a minute without a word
  int nStatus = 0;
  waitpid(nPid, &nStatus, 0);
  r.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
  // The file is read only after the program has exited, so it holds everything written.
  if (!sOutFile.empty()) r.sOut = ReadFile(sOutFile);
  return r;
}

}  // namespace zktest
