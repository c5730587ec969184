// SPDX-License-Identifier: Apache-2.0
// One line on a terminal kept up to date while a long command runs (zksnap's
// operations and `clone cat`, `zkfiler serve` starting): what it does, how
// far it is, the time it has taken. The line is drawn on the terminal's
// descriptor (stderr) with a carriage return and erased with "\r\x1b[K";
// it is never wider than the terminal (so it never wraps), never holds a
// control character of its texts (EscapeControls), and is redrawn at most
// about ten times a second, at once when the caller says something changed
// (a new record), and by a ticker thread when its text changed, so that the
// elapsed time moves while one step takes long. Text written through Above()
// goes above it: the line is erased, the text written, the line drawn again.
//
// A disabled line draws nothing and starts no thread: callers make one
// either way. Thread-safe: any thread may call Update() and Above().
#ifndef ZK_FILER_PROGRESSLINE_H_
#define ZK_FILER_PROGRESSLINE_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zkfiler {

class ProgressLine {
 public:
  // --progress, --no-progress or neither.
  enum class Mode { kAuto, kOn, kOff };
  // Whether a line is shown on `fd`: kOn always, kOff never, kAuto when
  // `fd` is a terminal.
  static bool Wanted(Mode mode, int fd);
  // The columns of the terminal on `fd` (TIOCGWINSZ); else COLUMNS when it
  // is a number from 1 to 10000; else 80.
  static int Columns(int fd);
  // The parts joined by two blanks, shortened to at most `width` - 1
  // columns (the last column is left free, so no terminal wraps): the last
  // parts are dropped first; the first part, and the last one when at least
  // 12 columns are left for it, are cut instead, ending "...". Every part goes
  // through EscapeControls, and a byte that is not part of a UTF-8 character is
  // written "\xHH"; a character outside ASCII counts as two columns.
  static std::string Fit(const std::vector<std::string>& parts, int width);
  // "0:07", "12:34", "1:02:03" for a number of seconds.
  static std::string Clock(double seconds);
  // Erases a line that is on a terminal now; for a signal handler that
  // writes its own words and ends the process (async-signal-safe).
  static void EraseForSignal();

  // The parts of the line for the seconds since the line was made.
  using Compose = std::function<std::vector<std::string>(double seconds)>;
  // Draws on `fd` when `enabled`; the width is Columns(fd), read again on
  // each draw (a terminal may be resized).
  ProgressLine(int fd, bool enabled, Compose compose);
  ~ProgressLine();  // erases the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Enabled() const { return enabled_; }
  // Runs `change` under the line's lock (it may change what the compose
  // function reads, which is called under the same lock), then redraws
  // when the text changed: at once when `now` (at most every 20 ms), else
  // when the last draw is 100 ms old (the ticker draws it otherwise).
  void Update(const std::function<void()>& change, bool now);
  // Writes `text` (whole lines) to `fd` with the line out of the way. Without
  // a line it is simply written.
  void Above(const std::string& text);
  // Erases the line and draws no more (the destructor does it too).
  void Finish();

 private:
  using Clock_ = std::chrono::steady_clock;
  // Draws the line when it differs from the one shown.
  void DrawLocked();
  void EraseLocked();
  void WriteLocked(const std::string& bytes);
  void Tick();

  const int fd_;
  const bool enabled_;
  Compose compose_;
  const Clock_::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;     // guarded by mutex_
  std::string shown_;         // the line on the terminal; guarded by mutex_
  Clock_::time_point drawn_;  // guarded by mutex_
  std::thread ticker_;
};

}  // namespace zkfiler

#endif  // ZK_FILER_PROGRESSLINE_H_
