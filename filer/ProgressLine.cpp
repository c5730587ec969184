// SPDX-License-Identifier: Apache-2.0
#include "filer/ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "filer/FilerText.h"

namespace zkfiler {

namespace {

// The descriptor a line is drawn on now, or -1: what EraseForSignal erases.
std::atomic<int> g_shown_fd{-1};

constexpr std::chrono::milliseconds kMinGap{20};      // between draws at all
constexpr std::chrono::milliseconds kRedrawGap{100};  // between plain redraws

constexpr const char kErase[] = "\r\x1b[K";

// Length of the UTF-8 character at s[i]; 0 when none starts there.
size_t CharLength(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if (d < 0x80 || d > 0xbf) return 0;
  }
  const unsigned char d = static_cast<unsigned char>(s[i + 1]);
  // Overlong forms, surrogates and code points beyond U+10FFFF.
  if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d > 0x9f) ||
      (c == 0xf0 && d < 0x90) || (c == 0xf4 && d > 0x8f)) {
    return 0;
  }
  return n;
}

// A part as it may reach the terminal, split into characters.
std::vector<std::string> SafeChars(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  const std::string s = EscapeControls(text);
  std::vector<std::string> chars;
  for (size_t i = 0; i < s.size();) {
    const size_t n = CharLength(s, i);
    if (n == 0) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      for (char e : {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]}) {
        chars.push_back(std::string(1, e));
      }
      ++i;
      continue;
    }
    chars.push_back(s.substr(i, n));
    i += n;
  }
  return chars;
}

int Width(const std::string& ch) { return ch.size() == 1 ? 1 : 2; }

int Width(const std::vector<std::string>& chars) {
  int n = 0;
  for (const std::string& ch : chars) n += Width(ch);
  return n;
}

// The first characters of `chars` that fill at most `room` columns with
// "..." after them.
std::string Cut(const std::vector<std::string>& chars, int room) {
  std::string out;
  int used = 0;
  for (const std::string& ch : chars) {
    if (used + Width(ch) + 3 > room) break;
    out += ch;
    used += Width(ch);
  }
  return out + "...";
}

}  // namespace

bool ProgressLine::Wanted(Mode mode, int fd) {
  switch (mode) {
    case Mode::kOn:
      return true;
    case Mode::kOff:
      return false;
    case Mode::kAuto:
      break;
  }
  return ::isatty(fd) == 1;
}

int ProgressLine::Columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  const char* env = std::getenv("COLUMNS");
  if (env != nullptr && *env != '\0') {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(env, &end, 10);
    if (errno == 0 && *end == '\0' && n >= 1 && n <= 10000) {
      return static_cast<int>(n);
    }
  }
  return 80;
}

std::string ProgressLine::Fit(const std::vector<std::string>& parts,
                              int width) {
  const int room = width - 1;
  std::string out;
  int used = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::vector<std::string> chars = SafeChars(parts[i]);
    const int gap = i == 0 ? 0 : 2;
    const int need = Width(chars);
    std::string joined;
    for (const std::string& ch : chars) joined += ch;
    if (used + gap + need <= room) {
      out += (i == 0 ? "" : "  ") + joined;
      used += gap + need;
      continue;
    }
    // The first part is cut to fit, the last (a name) when enough of it
    // shows to be of use; a part between (a number) is never shown cut.
    const int left = room - used - gap;
    if (i == 0 && left > 3) {
      out += Cut(chars, left);
    } else if (i == 0) {
      out += joined.substr(0, left > 0 ? static_cast<size_t>(left) : 0);
    } else if (i + 1 == parts.size() && left >= 12) {
      out += "  " + Cut(chars, left);
    }
    break;
  }
  return out;
}

std::string ProgressLine::Clock(double seconds) {
  const long s = seconds < 0 ? 0 : static_cast<long>(seconds);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60,
                  s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

void ProgressLine::EraseForSignal() {
  const int fd = g_shown_fd.load();
  if (fd >= 0) {
    ssize_t n = ::write(fd, kErase, sizeof kErase - 1);
    (void)n;
  }
}

ProgressLine::ProgressLine(int fd, bool enabled, Compose compose)
    : fd_(fd),
      enabled_(enabled),
      compose_(std::move(compose)),
      start_(Clock_::now()) {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    DrawLocked();
  }
  ticker_ = std::thread([this] { Tick(); });
}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (enabled_) EraseLocked();
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressLine::Update(const std::function<void()>& change, bool now) {
  std::lock_guard<std::mutex> lock(mutex_);
  change();
  if (!enabled_ || finished_) return;
  const auto since = Clock_::now() - drawn_;
  if (since >= kRedrawGap || (now && since >= kMinGap)) DrawLocked();
}

void ProgressLine::Above(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_ || finished_ || shown_.empty()) {
    WriteLocked(text);
    return;
  }
  EraseLocked();
  WriteLocked(text);
  DrawLocked();
}

void ProgressLine::Tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finished_) {
    // At the plain redraw rate: a change not drawn at once (too soon after
    // the last draw) shows soon, and the elapsed time moves while one step
    // takes long.
    wake_.wait_for(lock, kRedrawGap);
    if (!finished_) DrawLocked();
  }
}

void ProgressLine::DrawLocked() {
  const double seconds =
      std::chrono::duration<double>(Clock_::now() - start_).count();
  const std::string line = Fit(compose_(seconds), Columns(fd_));
  if (line == shown_) return;  // nothing new to show
  WriteLocked("\r" + line + "\x1b[K");
  shown_ = line;
  drawn_ = Clock_::now();
  g_shown_fd.store(fd_);
}

void ProgressLine::EraseLocked() {
  if (shown_.empty()) return;
  WriteLocked(kErase);
  shown_.clear();
  g_shown_fd.store(-1);
}

void ProgressLine::WriteLocked(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal gone: the command goes on without it
    done += static_cast<size_t>(n);
  }
}

}  // namespace zkfiler
