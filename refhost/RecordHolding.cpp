// SPDX-License-Identifier: Apache-2.0
#include "refhost/RecordHolding.h"

#include "host/ZKSnapTypes.h"
#include "refhost/KeyValueText.h"

namespace zkref {

// Examples: "snap1|id7|" gives {"snap1","id7"}; "a||b" gives {"a","","b"}; "|" gives {""}; ""
// gives none.
std::vector<std::string> MetadataFields(const std::string& s) {
  std::vector<std::string> v;
  size_t nStart = 0;
  while (nStart <= s.size()) {
    const size_t nBar = s.find('|', nStart);
    if (nBar == std::string::npos) {
      if (nStart < s.size()) v.push_back(s.substr(nStart));
      break;
    }
    v.push_back(s.substr(nStart, nBar - nStart));
    nStart = nBar + 1;
  }
  return v;
}

namespace {

// An index past the end reads as an empty field, so a short text needs no check of its own.
std::string Field(const std::vector<std::string>& v, size_t i) {
  return i < v.size() ? v[i] : std::string();
}

}  // namespace

// Needs both the file system metadata and a source device text that parses. The device's "type"
// then picks the field: index 1 for "nfs", index 0 for "native_celerra"; any other type gives "".
std::string FileSystemOf(const RecordRow& r) {
  auto it = r.mMetaData.find(SM_MDT_FS_INFO);
  if (it == r.mMetaData.end()) return "";
  KeyValuePairs vPairs;
  std::string sError;
  if (!ParseKeyValueText(r.sSourceDevice, &vPairs, &sError)) return "";
  const std::vector<std::string> v = MetadataFields(it->second);
  // An NFS export's text starts with the file server's name; the other
  // kinds' with the file system id.
  const std::string sType = ValueOf(vPairs, "type");
  if (sType == "nfs") return Field(v, 1);
  if (sType == "native_celerra") return Field(v, 0);
  return "";
}

// E.g. both set: "checkpoint c1 (7) and writable checkpoint m1 (9)".
std::string Holding::Describe() const {
  std::string s;
  if (bCheckpoint) {
    s = "checkpoint " + sCheckpointName + " (" + sCheckpointId + ")";
  }
  if (bMount) {
    s += (s.empty() ? "" : " and ") + std::string("writable checkpoint ") +
         sMountName + " (" + sMountId + ")";
  }
  return s;
}

// Only the names are read: bCheckpoint and bMount mean a name or an id is present, not that the
// object exists; a baseline id alone does not count.
Holding NamedBy(const RecordRow& r) {
  Holding h;
  auto it = r.mMetaData.find(SM_MDT_SNAP_UUID);
  if (it != r.mMetaData.end()) {
    const std::vector<std::string> v = MetadataFields(it->second);
    h.sCheckpointName = Field(v, 0);
    h.sCheckpointId = Field(v, 1);
    h.sBaselineId = Field(v, 2);
    h.bCheckpoint = !h.sCheckpointName.empty() || !h.sCheckpointId.empty();
  }
  it = r.mMetaData.find(SM_MDT_SNAP_MOUNT);
  if (it != r.mMetaData.end()) {
    const std::vector<std::string> v = MetadataFields(it->second);
    h.sMountName = Field(v, 0);
    h.sMountId = Field(v, 1);
    h.bMount = !h.sMountName.empty() || !h.sMountId.empty();
  }
  return h;
}

namespace {

bool StatusSaysGone(int nStatus) {
  return nStatus == ZKSO::DELETE_SUCCESS || nStatus == ZKSO::SNAP_NOT_FOUND;
}

}  // namespace

// The mark holds the whole snap UUID text, so a later text counts as the same checkpoint only when
// equal byte for byte. E.g. DELETE_SUCCESS on "c1|7|" sets the mark to "c1|7|"; a later failed
// status leaves it; the record naming "c2|8|" drops it.
void KeepGoneVerdict(RecordRow* r) {
  auto itUuid = r->mMetaData.find(SM_MDT_SNAP_UUID);
  const bool bNames = itUuid != r->mMetaData.end() && NamedBy(*r).bCheckpoint;
  if (bNames && StatusSaysGone(r->nStatus)) {
    r->mMetaData[kGoneCheckpointMark] = itUuid->second;
    return;
  }
  auto itMark = r->mMetaData.find(kGoneCheckpointMark);
  // itUuid is read only when bNames is true, which implies it was found.
  if (itMark != r->mMetaData.end() &&
      (!bNames || itMark->second != itUuid->second)) {
    r->mMetaData.erase(itMark);
  }
}

// The status is checked first; otherwise the mark must equal the current snap UUID text, so a mark
// left from another checkpoint never counts.
bool CheckpointGone(const RecordRow& r) {
  if (!NamedBy(r).bCheckpoint) return false;
  if (StatusSaysGone(r.nStatus)) return true;
  auto itMark = r.mMetaData.find(kGoneCheckpointMark);
  auto itUuid = r.mMetaData.find(SM_MDT_SNAP_UUID);
  return itMark != r.mMetaData.end() && itUuid != r.mMetaData.end() &&
         itMark->second == itUuid->second;
}

// Only the checkpoint is masked; the mount follows the metadata alone, which the plug-in removes
// after a successful unmap.
Holding HoldingOf(const RecordRow& r) {
  Holding h = NamedBy(r);
  if (CheckpointGone(r)) h.bCheckpoint = false;
  return h;
}

std::string HeldSnapDevice(const RecordRow& r) {
  return HoldingOf(r).bMount ? r.sSnapDevice : std::string();
}

std::string HeldCloneExport(const RecordRow& r) {
  const std::string sDevice = HeldSnapDevice(r);
  KeyValuePairs vPairs;
  std::string sError;
  // Text that does not parse as key-value pairs is returned as it is; "exportpath" is preferred
  // over "lunuuid".
  if (!ParseKeyValueText(sDevice, &vPairs, &sError)) return sDevice;
  for (const char* pszKey : {"exportpath", "lunuuid"}) {
    const std::string s = ValueOf(vPairs, pszKey);
    if (!s.empty()) return s;
  }
  return sDevice;
}

// The bound array wins; otherwise the source device's "targethostname" is looked up as an array
// name in the catalog.
std::string ControlHostOf(Catalog& c, const RecordRow& r) {
  std::string sArray = r.sBoundArray;
  if (sArray.empty()) {
    KeyValuePairs vPairs;
    std::string sError;
    if (ParseKeyValueText(r.sSourceDevice, &vPairs, &sError)) {
      sArray = ValueOf(vPairs, "targethostname");
    }
  }
  if (sArray.empty()) return "";
  std::optional<ArrayRow> oArray = c.FindArray(sArray);
  return oArray ? oArray->sControlHost : std::string();
}

// A record shares the mount or checkpoint when it holds one with the same name and id and is r
// itself or has the same control host. Names follow catalog order, e.g. "'zksnap unmap r1 r2' and
// 'zksnap delete r1'".
std::string RemoveCommands(Catalog& c, const RecordRow& r) {
  const Holding h = HoldingOf(r);
  const std::string sHost = ControlHostOf(c, r);
  std::string sMountSharers, sCheckpointSharers;
  for (const RecordRow& o : c.Records()) {
    const Holding ho = HoldingOf(o);
    const bool bHost = o.sName == r.sName || ControlHostOf(c, o) == sHost;
    if (h.bMount && ho.bMount && bHost && ho.sMountName == h.sMountName &&
        ho.sMountId == h.sMountId) {
      sMountSharers += " " + o.sName;
    }
    if (h.bCheckpoint && ho.bCheckpoint && bHost &&
        ho.sCheckpointName == h.sCheckpointName &&
        ho.sCheckpointId == h.sCheckpointId) {
      sCheckpointSharers += " " + o.sName;
    }
  }
  // Falls back to r's own name when no catalog record matched, so each command built names at
  // least one record.
  if (sMountSharers.empty()) sMountSharers = " " + r.sName;
  if (sCheckpointSharers.empty()) sCheckpointSharers = " " + r.sName;
  std::string s;
  if (h.bMount) s = "'zksnap unmap" + sMountSharers + "'";
  if (h.bCheckpoint) {
    s += (s.empty() ? "" : " and ") + std::string("'zksnap delete") +
         sCheckpointSharers + "'";
  }
  return s;
}

}  // namespace zkref
