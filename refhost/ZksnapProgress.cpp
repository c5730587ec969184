// SPDX-License-Identifier: Apache-2.0
#include "refhost/ZksnapProgress.h"

#include <cmath>
#include <cstdio>

#include "host/ZKSnapTypes.h"

namespace zkref {

namespace {

// One row of kRules: the operation's name, the status the plug-in writes as it starts a record (0
// when it writes none, so the first call on the record starts it), the status that ends a record,
// and whether moving on to another record ends the one in hand.
struct Rule {
  const char* pszOperation;
  int nStartStatus;  // 0: the first call on a record starts it
  int nOutcome;
  bool bWalk;
};

// What the plug-in writes as it works through the records of each
// operation (every status it writes before its work is the operation's
// failure status; snap writes SNAP_STATUS_UNKNOWN while it looks at each
// record, before it creates anything).
const Rule kRules[] = {
    {"prepare", ZKSO::READY_FOR_SNAP_FAILED, ZKSO::READY_FOR_SNAP, true},
    {"snap", ZKSO::SNAP_STATUS_UNKNOWN, ZKSO::SNAP_SUCCESS, false},
    {"map", ZKSO::MAP_FAILED, ZKSO::MAP_SUCCESS, true},
    {"unmap", ZKSO::UNMAP_FAILED, ZKSO::UNMAP_SUCCESS, true},
    {"delete", ZKSO::DELETE_FAILED, ZKSO::DELETE_SUCCESS, true},
    {"revert", ZKSO::REVERT_FAILED, ZKSO::REVERT_SUCCESS, true},
    {"reconcile", 0, ZKSO::SNAP_NOT_FOUND, true},
    {"unprepare", 0, ZKSO::SNAP_UNPREPARED, true},
};

// Records done before the time left is estimated.
constexpr size_t kDoneForEstimate = 2;

}  // namespace

OperationProgress::OperationProgress(Context& z, const std::string& sOperation,
                                     const std::vector<MemSnapInfo*>& vRecords,
                                     const std::vector<std::string>& vNames)
    : m_z(z),
      m_sOperation(sOperation),
      m_vNames(vNames),
      m_nStartStatus(0),
      m_nOutcome(ZKSO::SNAP_STATUS_UNKNOWN),
      m_bWalk(true) {
  // There is no break, but the names in kRules differ, so at most one row matches. An operation
  // not in the table keeps the defaults set above: outcome SNAP_STATUS_UNKNOWN, records started by
  // their first call, and walking on.
  for (const Rule& r : kRules) {
    if (sOperation == r.pszOperation) {
      m_nStartStatus = r.nStartStatus;
      m_nOutcome = r.nOutcome;
      m_bWalk = r.bWalk;
    }
  }
  // Without a progress line no record is watched and m_mIndex stays empty. Called and StatusSet
  // then find no record and return before they reach m_pLine, which stays null.
  if (!z.ShowProgress()) return;
  for (size_t i = 0; i < vRecords.size(); ++i) {
    m_mIndex[vRecords[i]] = i;
    // From here the plug-in's calls on this record reach Called and StatusSet. The destructor
    // clears pWatcher again, so no record keeps pointing at this object once it is gone.
    vRecords[i]->pWatcher = this;
  }
  // The line calls this back for its parts each time it draws. The callback reads m_sDone and the
  // record in hand, which Called and StatusSet change only inside Update.
  m_pLine = std::make_unique<zkfiler::ProgressLine>(
      z.ErrFd(), true, [this](double dSeconds) {
        return Parts(m_sOperation, m_sDone.size(), m_vNames.size(),
                     m_bInHand ? m_vNames[m_nInHand] : "", dSeconds);
      });
  z.SetProgress(m_pLine.get());
}

OperationProgress::~OperationProgress() {
  if (!m_pLine) return;
  // The Context stops writing around the line before the line is finished, and the records are let
  // go last.
  m_z.SetProgress(nullptr);
  m_pLine->Finish();
  for (const auto& o : m_mIndex) {
    const_cast<MemSnapInfo*>(o.first)->pWatcher = nullptr;
  }
}

void OperationProgress::StartLocked(size_t i) {
  // With walking on, starting another record counts the one in hand as done. For example, with
  // record 0 in hand, starting record 2 adds 0 to m_sDone. Restarting the record in hand counts
  // nothing. Snap does not walk: its first pass looks at every record and creates nothing, so its
  // records count only through SNAP_SUCCESS.
  if (m_bWalk && m_bInHand && m_nInHand != i) m_sDone.insert(m_nInHand);
  m_bInHand = true;
  m_nInHand = i;
}

void OperationProgress::Called(const MemSnapInfo& oRecord) {
  // Only operations that write no start status (reconcile, unprepare) start a record by a call on
  // it; the others start records in StatusSet.
  if (m_nStartStatus != 0) return;
  auto it = m_mIndex.find(&oRecord);
  if (it == m_mIndex.end()) return;
  const size_t i = it->second;
  // A further call on the record already in hand changes nothing, so it does not go through
  // Update.
  if (m_bInHand && m_nInHand == i) return;  // the same record again
  // The change runs inside Update, which is what the Locked in StartLocked asks for.
  m_pLine->Update([&] { StartLocked(i); }, true);
}

void OperationProgress::StatusSet(const MemSnapInfo& oRecord, int nStatus) {
  auto it = m_mIndex.find(&oRecord);
  if (it == m_mIndex.end()) return;
  const size_t i = it->second;
  m_pLine->Update(
      [&] {
        // The outcome is checked first. A status that is neither the outcome nor the start status
        // changes nothing. m_sDone is a set, so a record that is written as done twice still
        // counts once.
        if (nStatus == m_nOutcome) {
          // Done: no record is in hand until the next one starts.
          m_sDone.insert(i);
          // The record in hand is dropped only when it is this one; finishing some other record
          // leaves the current one in hand.
          if (m_bInHand && m_nInHand == i) m_bInHand = false;
        } else if (m_nStartStatus != 0 && nStatus == m_nStartStatus) {
          StartLocked(i);
        }
      },
      true);
}

std::vector<std::string> OperationProgress::Parts(const std::string& sOperation,
                                                  size_t nDone, size_t nTotal,
                                                  const std::string& sInHand,
                                                  double dSeconds) {
  std::vector<std::string> v;
  v.push_back(sOperation + ": " + std::to_string(nDone) + "/" +
              std::to_string(nTotal) + " records");
  v.push_back(zkfiler::ProgressLine::Clock(dSeconds) + " elapsed");
  // The estimate takes the mean time of the records done so far. For example, 2 of 5 done after 10
  // s gives 10 / 2 * 3 = 15 s left. There is no estimate with fewer than two records done, or once
  // all are done.
  if (nDone >= kDoneForEstimate && nDone < nTotal) {
    // Rounded up: "about 0:00 left" would say it is over.
    const double dLeft = dSeconds / static_cast<double>(nDone) *
                         static_cast<double>(nTotal - nDone);
    v.push_back("about " + zkfiler::ProgressLine::Clock(std::ceil(dLeft)) +
                " left");
  }
  // The record's name is shown only while records remain.
  if (!sInHand.empty() && nDone < nTotal) v.push_back("record " + sInHand);
  return v;
}

std::string ByteCount(double dBytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  // Below 1024 whole bytes are shown, and a negative count is shown as "0 B".
  if (dBytes < 1024) {
    return std::to_string(static_cast<uint64_t>(dBytes < 0 ? 0 : dBytes)) +
           " B";
  }
  double d = dBytes / 1024;
  size_t nUnit = 0;
  // Example: 3,250,585 bytes / 1024 = 3174.4, which is at least 1024, so it is divided again to
  // 3.1 and shown as "3.1 MiB". The loop stops at TiB, so anything larger stays in TiB, for
  // example "2048.0 TiB".
  while (d >= 1024 && nUnit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    d /= 1024;
    ++nUnit;
  }
  char a[32];
  std::snprintf(a, sizeof a, "%.1f %s", d, kUnits[nUnit]);
  return a;
}

std::vector<std::string> CatProgressParts(const std::string& sRecord,
                                          const std::string& sPath,
                                          uint64_t nRead, uint64_t nSize,
                                          double dSeconds) {
  std::vector<std::string> v;
  // The size is known once the file is open.
  std::string sFirst = "cat " + ByteCount(static_cast<double>(nRead));
  // When nSize is 0 only the bytes read are shown. Example: 12 MiB of 64 MiB is 18.75%, and the
  // int cast truncates it to "(18%)".
  if (nSize > 0) {
    sFirst += " of " + ByteCount(static_cast<double>(nSize));
    const double dShare =
        100.0 * static_cast<double>(nRead) / static_cast<double>(nSize);
    sFirst += " (" + std::to_string(static_cast<int>(dShare)) + "%)";
  }
  v.push_back(sFirst);
  v.push_back(zkfiler::ProgressLine::Clock(dSeconds) + " elapsed");
  // Rate and time left appear only after half a second and once some bytes are read. Example: 31
  // MiB in 10 s gives 3.1 MiB/s; with 64 MiB in all, (64 − 31) / 3.1 is about 10.6 s, and ceil
  // makes it Clock(11). When nRead has reached nSize, or nSize is 0, no time left is shown.
  if (dSeconds > 0.5 && nRead > 0) {
    const double dRate = static_cast<double>(nRead) / dSeconds;
    v.push_back(ByteCount(dRate) + "/s");
    if (nSize > nRead) {
      v.push_back("about " +
                  zkfiler::ProgressLine::Clock(
                      std::ceil(static_cast<double>(nSize - nRead) / dRate)) +
                  " left");
    }
  }
  // The record and path always come last.
  v.push_back(sRecord + ":" + sPath);
  return v;
}

}  // namespace zkref
