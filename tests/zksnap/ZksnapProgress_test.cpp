// SPDX-License-Identifier: Apache-2.0
// zksnap's progress line as a terminal shows it: zksnap runs on a
// pseudo-terminal of a chosen width while the simulated file server answers
// every command after 200 ms, and ZksnapTerminal.h turns what it wrote into
// the lines on the screen.
#include "refhost/ZksnapProgress.h"

#include <chrono>
#include <string>
#include <vector>

#include "filer/FilerSim.h"
#include "filer/ProgressLine.h"
#include "tests/builtpaths/BuiltPaths.h"
#include "tests/zksnap/ZksnapTerminal.h"
#include "tests/zksnap/ZksnapTestSupport.h"

namespace zktest {
namespace {

class ProgressTest : public ZksnapTest {
 protected:
  // nfs1, nas1 and vm1 snapped; the file server then answers every command
  // after 200 ms.
  void SetUpSnappedAndSlow() {
    InitWithFileServer();
    AddDevices();
    ASSERT_EQ(0, Z({"prepare", "--all"}).nExit);
    ASSERT_EQ(0, Z({"snap", "--all"}).nExit);
    Slow();
  }
  void Slow() {
    UseFilerStore();
    ASSERT_TRUE(zkfiler::SetLatency(std::chrono::milliseconds(200)).ok());
  }

  // zksnap --state STATE ARGS on a new terminal of nColumns columns (its
  // stdin and stderr; its stdout too unless bOutToFile).
  PtyRun OnTerminal(const std::vector<std::string>& vArgs, int nColumns,
                    bool bOutToFile,
                    const std::vector<std::string>& vEnv = {}) {
    std::vector<std::string> vAll = {"--state", m_sState};
    vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
    const PtyRun r = RunOnTerminal(ZKSNAP_PATH, vAll, nColumns,
                                   bOutToFile ? m_sTmp + "/pty.out" : "", vEnv);
    EXPECT_FALSE(Has(r.sTerminal + r.sOut, kPassword));
    return r;
  }
};

// The line moves record by record while the map runs, is gone before the
// table, and the screen ends with the table alone: the same text as a map
// whose output goes to files (the terminal adds "\r" before each "\n").
TEST_F(ProgressTest, MovesRecordByRecordThenLeavesTheTableAlone) {
  SetUpSnappedAndSlow();
  const PtyRun r = OnTerminal({"map", "--all"}, 200, false);
  ASSERT_EQ(0, r.nExit) << r.sTerminal;
  const Screen o = Show(r.sTerminal, 200);
  EXPECT_EQ("", o.sUnknown);
  EXPECT_FALSE(o.bWrapped);
  // Each count was on the screen before the end, with the record in hand.
  const size_t nEnd = r.sTerminal.find("map: RESULT_SUCCESS");
  ASSERT_NE(std::string::npos, nEnd) << r.sTerminal;
  size_t nLast = 0;
  for (const char* psz :
       {"map: 0/3 records", "map: 1/3 records", "map: 2/3 records"}) {
    const size_t n = r.sTerminal.find(psz);
    EXPECT_LT(n, nEnd) << psz << "\n" << r.sTerminal;
    EXPECT_GE(n, nLast) << psz;
    nLast = n;
  }
  bool bRecord = false, bEstimate = false;
  for (const std::string& s : o.vDrawn) {
    bRecord |= Has(s, "1/3 records") && Has(s, " elapsed  ") &&
               (Has(s, "record nfs1") || Has(s, "record vm1"));
    bEstimate |= Has(s, "2/3 records") && Has(s, " left  record ");
  }
  EXPECT_TRUE(bRecord) << Joined(o.vDrawn);
  EXPECT_TRUE(bEstimate) << Joined(o.vDrawn);
  // The screen: the table, and nothing of the line.
  ASSERT_EQ(5u, o.vLines.size()) << Joined(o.vLines);
  EXPECT_TRUE(Has(o.vLines[0], "map: RESULT_SUCCESS (job ")) << o.vLines[0];
  EXPECT_EQ(0u, o.vLines[1].find("RECORD  STATUS")) << o.vLines[1];
  for (size_t i = 2; i < o.vLines.size(); ++i) {
    EXPECT_TRUE(Has(o.vLines[i], "  MAP_SUCCESS  ")) << o.vLines[i];
  }
}

// Who gets no line, and how wide it may be: --no-progress and --json
// write nothing to the terminal but their own words; --progress with
// --json is refused; a narrow terminal gets a line no wider than itself
// less one column (so nothing wraps); a -v debug line comes above the
// line, whole.
TEST_F(ProgressTest, WhoSeesTheLineAndHowWide) {
  SetUpSnappedAndSlow();
  struct Case {
    const char* pszName;
    std::vector<std::string> vArgs;
    int nColumns;
    int nExit;
    bool bLine;  // a progress line was drawn
  };
  const Case aCases[] = {
      {"--no-progress", {"--no-progress", "reconcile", "--all"}, 80, 0, false},
      {"--json", {"--json", "reconcile", "--all"}, 80, 0, false},
      {"--progress with --json",
       {"--json", "--progress", "reconcile", "--all"},
       200,
       2,
       false},
      {"30 columns", {"reconcile", "--all"}, 30, 0, true},
      {"12 columns", {"reconcile", "--all"}, 12, 0, true},
      {"-v", {"-vvv", "reconcile", "--all"}, 300, 0, true},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    const PtyRun r = OnTerminal(c.vArgs, c.nColumns, true);
    EXPECT_EQ(c.nExit, r.nExit) << r.sTerminal;
    const Screen o = Show(r.sTerminal, c.nColumns);
    EXPECT_EQ("", o.sUnknown) << r.sTerminal;
    EXPECT_FALSE(o.bWrapped) << r.sTerminal;
    EXPECT_EQ(c.bLine, Has(r.sTerminal, "\x1b[K")) << r.sTerminal;
    if (!c.bLine) {
      EXPECT_FALSE(Has(r.sTerminal, "records")) << r.sTerminal;
      if (c.nExit == 2) {
        EXPECT_TRUE(Has(r.sTerminal, "--progress and --json do not go"))
            << r.sTerminal;
      } else {
        EXPECT_EQ("", r.sTerminal);
      }
      continue;
    }
    EXPECT_TRUE(Has(r.sOut, "reconcile: RESULT_SUCCESS")) << r.sOut;
    EXPECT_FALSE(o.vDrawn.empty());
    for (const std::string& s : o.vDrawn) {
      if (s[0] == '[') continue;  // a debug line, seen before a "\r"
      EXPECT_LT(s.size(), static_cast<size_t>(c.nColumns)) << s;
      EXPECT_EQ(0u,
                s.find(std::string("reconcile: ")
                           .substr(0, static_cast<size_t>(c.nColumns) - 1 - 3)))
          << s;
    }
    // The screen holds the debug lines alone, each whole; nothing of the
    // line is left.
    for (const std::string& s : o.vLines) {
      EXPECT_EQ(0u, s.find("[debug] ")) << s;
    }
    EXPECT_EQ(c.nColumns == 300, !o.vLines.empty()) << Joined(o.vLines);
  }
}

// A record name is shown escaped: it cannot move the cursor, clear the
// screen or set the window title.
TEST_F(ProgressTest, ShowsAHostileRecordNameEscaped) {
  InitWithFileServer();
  ASSERT_EQ(0, Z({"device", "add", "nfs1", "--snap-name", "g1", "--nfs",
                  "/fs_nfs", "--filer", kFiler})
                   .nExit);
  // zksnap names records plainly; a catalog changed behind its back may not.
  const std::string sCatalog = m_sState + "/catalog.db";
  const char kHostile[] =
      "x\x1b[2J\x1b]0;pwn\x07\xc2\x9b"
      "1Ay";
  for (const char* pszSql :
       {"UPDATE records SET name = '%' WHERE name = 'nfs1'",
        "UPDATE metadata SET record = '%' WHERE record = 'nfs1'",
        "UPDATE job_log SET record = '%' WHERE record = 'nfs1'"}) {
    std::string sSql = pszSql;
    sSql.replace(sSql.find('%'), 1, kHostile);
    EXPECT_FALSE(Has(Sql(sCatalog, sSql), "error")) << sSql;
  }
  Slow();
  const PtyRun r = OnTerminal({"prepare", "--all"}, 200, true);
  EXPECT_EQ(0, r.nExit) << r.sTerminal << r.sOut;
  const Screen o = Show(r.sTerminal, 200);
  EXPECT_EQ("", o.sUnknown) << r.sTerminal;
  bool bShown = false;
  for (const std::string& s : o.vDrawn) {
    bShown |= Has(s, "record x\\x1b[2J\\x1b]0;pwn\\x07\\u009b1Ay");
  }
  EXPECT_TRUE(bShown) << Joined(o.vDrawn);
  EXPECT_TRUE(o.vLines.empty()) << Joined(o.vLines);
}

// Without a terminal the output is what it always was: no byte of a line,
// the same table. --progress draws the line even on a file, as wide as
// COLUMNS says.
TEST_F(ProgressTest, NoLineWithoutATerminalUnlessForced) {
  SetUpSnappedAndSlow();
  RunResult r = Z({"map", "--all"});
  ASSERT_EQ(0, r.nExit) << r.sErr;
  EXPECT_EQ("", r.sErr);
  EXPECT_EQ(
      "map: RESULT_SUCCESS (job 3, 3 record(s))\n"
      "RECORD  STATUS       SNAP NAME           CHECKPOINT                "
      "SNAP DEVICE             REASON\n"
      "nas1    MAP_SUCCESS  g1_nas1_1700000000  g1_nas1_1700000000 (104)  "
      "/g1_nas1_1700000000_RW  -\n"
      "nfs1    MAP_SUCCESS  g1_nfs1_1700000000  g1_nfs1_1700000000 (105)  "
      "/g1_nfs1_1700000000_RW  -\n"
      "vm1     MAP_SUCCESS  g1_vm1_1700000000   g1_vm1_1700000000 (106)   "
      "/g1_vm1_1700000000_RW   -\n",
      r.sOut);
  r = Z({"--progress", "unmap", "--all"}, "", {"COLUMNS=40"});
  ASSERT_EQ(0, r.nExit) << r.sErr;
  const Screen o = Show(r.sErr, 40);
  EXPECT_EQ("", o.sUnknown) << r.sErr;
  EXPECT_FALSE(o.bWrapped) << r.sErr;
  EXPECT_TRUE(Has(r.sErr, "unmap: 1/3 records")) << r.sErr;
  for (const std::string& s : o.vDrawn) EXPECT_LT(s.size(), 40u) << s;
  EXPECT_TRUE(o.vLines.empty()) << Joined(o.vLines);
}

// How the line is cut to a width, and what it says.
TEST(ProgressLineTest, FitsAndSays) {
  using zkfiler::ProgressLine;
  const std::vector<std::string> v = {"map: 2/5 records", "0:03 elapsed",
                                      "about 0:05 left", "record nfs1"};
  struct Case {
    int nWidth;
    const char* pszLine;
  };
  const Case aCases[] = {
      {80, "map: 2/5 records  0:03 elapsed  about 0:05 left  record nfs1"},
      {61, "map: 2/5 records  0:03 elapsed  about 0:05 left  record nfs1"},
      {60, "map: 2/5 records  0:03 elapsed  about 0:05 left"},
      {45, "map: 2/5 records  0:03 elapsed"},
      {20, "map: 2/5 records"},
      {10, "map: 2..."},
      {3, "ma"},
      {1, ""},
  };
  for (const Case& c : aCases) {
    EXPECT_EQ(c.pszLine, ProgressLine::Fit(v, c.nWidth)) << c.nWidth;
  }
  // A long name, last, is cut rather than dropped.
  EXPECT_EQ(
      "map: 1/2 records  record abcdefghijk...",
      ProgressLine::Fit({"map: 1/2 records", "record abcdefghijklmnopq"}, 40));
  // Control characters escaped; a stray byte written as "\xHH"; a
  // character outside ASCII counts two columns.
  EXPECT_EQ("a\\x1b[2Jb\\xff", ProgressLine::Fit({"a\x1b[2Jb\xff"}, 80));
  EXPECT_EQ("\xc3\xa9\xc3\xa9...",
            ProgressLine::Fit({"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}, 8));
  EXPECT_EQ("0:07", ProgressLine::Clock(7.9));
  EXPECT_EQ("12:34", ProgressLine::Clock(754));
  EXPECT_EQ("1:02:03", ProgressLine::Clock(3723));
  using zkref::OperationProgress;
  EXPECT_EQ((std::vector<std::string>{"snap: 1/4 records", "0:10 elapsed",
                                      "record r2"}),
            OperationProgress::Parts("snap", 1, 4, "r2", 10.2));
  EXPECT_EQ((std::vector<std::string>{"snap: 2/4 records", "0:10 elapsed",
                                      "about 0:11 left", "record r3"}),
            OperationProgress::Parts("snap", 2, 4, "r3", 10.2));
  EXPECT_EQ(
      (std::vector<std::string>{"cat 3.0 MiB of 12.0 MiB (25%)", "0:02 elapsed",
                                "1.5 MiB/s", "about 0:06 left", "r1:/a/b.bin"}),
      zkref::CatProgressParts("r1", "/a/b.bin", 3 << 20, 12 << 20, 2.0));
}

}  // namespace
}  // namespace zktest
