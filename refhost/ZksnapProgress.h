// SPDX-License-Identifier: Apache-2.0
// zksnap's progress line (zkfiler::ProgressLine) for a plug-in operation and
// for `clone cat`, shown while the command runs when Context::ShowProgress()
// says so; the Context writes its error output above it meanwhile.
//
// An operation's line is fed by what the plug-in does with the records as
// it does it (RecordWatcher): which record it works on, and the status it
// writes. A record counts as done when the plug-in writes the operation's
// outcome (its success status; SNAP_NOT_FOUND for reconcile), or when it
// goes on to the next record after it (a record that failed, in the
// operations that go on). Snap first looks at every record and then
// creates the checkpoints: its records count when it writes their
// SNAP_SUCCESS. Reconcile and unprepare write no status when they start on
// a record: their first call on it starts it.
//
// One object per command, on the command's thread; the plug-in's calls
// reach it on the plug-in's thread (the line locks).
#ifndef ZK_REFHOST_ZKSNAPPROGRESS_H_
#define ZK_REFHOST_ZKSNAPPROGRESS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filer/ProgressLine.h"
#include "refhost/MemHost.h"
#include "refhost/ZksnapContext.h"

namespace zkref {

class OperationProgress : public RecordWatcher {
 public:
  // Watches the records (vNames[i] names vRecords[i]); shows a line only
  // when z.ShowProgress(). The line goes when this object does.
  OperationProgress(Context& z, const std::string& sOperation,
                    const std::vector<MemSnapInfo*>& vRecords,
                    const std::vector<std::string>& vNames);
  ~OperationProgress() override;

  void Called(const MemSnapInfo& oRecord) override;
  void StatusSet(const MemSnapInfo& oRecord, int nStatus) override;

  // The parts of the line: "map: 1/3 records", "0:03 elapsed", "about 0:04
  // left" (once two records are done), "record NAME". Public for tests.
  static std::vector<std::string> Parts(const std::string& sOperation,
                                        size_t nDone, size_t nTotal,
                                        const std::string& sInHand,
                                        double dSeconds);

 private:
  // Starts work on record i: the record before it is done.
  void StartLocked(size_t i);

  Context& m_z;
  const std::string m_sOperation;
  const std::vector<std::string> m_vNames;
  std::map<const MemSnapInfo*, size_t> m_mIndex;
  int m_nStartStatus;  // written when it starts a record; 0: its first call
  int m_nOutcome;      // the status that ends a record
  bool m_bWalk;        // going on to the next record ends the one before
  bool m_bInHand = false;
  size_t m_nInHand = 0;
  std::set<size_t> m_sDone;
  std::unique_ptr<zkfiler::ProgressLine> m_pLine;  // last: goes first
};

// The parts of `clone cat`'s line: "cat 12.0 MiB of 64.0 MiB (18%)",
// "0:04 elapsed", "3.1 MiB/s", "about 0:10 left", "RECORD:PATH".
std::vector<std::string> CatProgressParts(const std::string& sRecord,
                                          const std::string& sPath,
                                          uint64_t nRead, uint64_t nSize,
                                          double dSeconds);

// "512 B", "12.0 KiB", "3.1 MiB", "1.5 GiB".
std::string ByteCount(double dBytes);

}  // namespace zkref

#endif  // ZK_REFHOST_ZKSNAPPROGRESS_H_
