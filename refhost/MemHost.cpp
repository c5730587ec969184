// SPDX-License-Identifier: Apache-2.0
#include "refhost/MemHost.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "refhost/KeyValueText.h"

namespace zkref {

namespace {

std::string FormatV(const char* pszFormat, va_list vaArgs)
    ZK_PRINTF_FORMAT(1, 0);

// Formats in two passes. The length is measured on a copy of the list, since vsnprintf consumes
// it, and the text is then written into a buffer one longer for the NUL, which is trimmed off. A
// null format, an empty result or a formatting error all give "".
std::string FormatV(const char* pszFormat, va_list vaArgs) {
  if (pszFormat == nullptr) return std::string();
  va_list vaCopy;
  va_copy(vaCopy, vaArgs);
  int n = std::vsnprintf(nullptr, 0, pszFormat, vaCopy);
  va_end(vaCopy);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&s[0], s.size(), pszFormat, vaArgs);
  s.resize(static_cast<size_t>(n));
  return s;
}

// Shows a null argument as null and any other text in quotes, so Calls() tells SetSnapName(null)
// from SetSnapName("").
std::string Quote(const char* psz) {
  return psz == nullptr ? std::string("null") : "\"" + std::string(psz) + "\"";
}

}  // namespace

// Entries are searched in the order added, and the first whose name or any alias equals the text
// wins; an empty text matches nothing.
const ArrayEntry* ArrayDatabase::Find(const std::string& sNameOrAddress) const {
  if (sNameOrAddress.empty()) return nullptr;
  for (const ArrayEntry& o : m_vEntries) {
    if (o.sName == sNameOrAddress) return &o;
    for (const std::string& s : o.vAliases) {
      if (s == sNameOrAddress) return &o;
    }
  }
  return nullptr;
}

std::string ArrayDatabase::FormArrayInfo(const std::string& sArrayId,
                                         const std::string& sVendorName,
                                         const std::string& sHostName,
                                         const std::string& sUserName,
                                         const std::string& sPassword) {
  return FormArrayInfo(sArrayId, sVendorName, sHostName, sUserName, sPassword,
                       "celerra");
}

std::string ArrayDatabase::FormArrayInfo(const std::string& sArrayId,
                                         const std::string& sVendorName,
                                         const std::string& sHostName,
                                         const std::string& sUserName,
                                         const std::string& sPassword,
                                         const std::string& sEngineName) {
  return "{arrayId:" + EscapeValue(sArrayId) +
         ",vendorName:" + EscapeValue(sVendorName) +
         ",hostName:" + EscapeValue(sHostName) +
         ",hostUserName:" + EscapeValue(sUserName) +
         ",hostPassword:" + EscapeValue(sPassword) +
         ",engineName:" + EscapeValue(sEngineName) + "}";
}

MemSnapInfo::MemSnapInfo(const ArrayDatabase* pDatabase)
    : m_pDatabase(pDatabase) {}

// Checks run in this order: the call is counted, then a fail switch answers 1 (a negative count
// never runs down, so it fails every time), then a too-small switch answers 2, and only then is
// the real text used. For "abc" the needed size is 4: with *pLength 3 or a null buffer, 4 is
// written back and 2 returned; with 4 or more, the text and its NUL are copied and 0 returned.
int MemSnapInfo::Answer(Getter eGetter, const std::string& sValue,
                        char* pBuffer, uint16_t* pLength) {
  Switch& oSwitch = m_mSwitches[eGetter];
  ++oSwitch.nCalls;
  if (oSwitch.nFail != 0) {
    if (oSwitch.nFail > 0) --oSwitch.nFail;
    return 1;
  }
  if (pLength == nullptr) return 1;
  const size_t nNeeded = sValue.size() + 1;
  if (oSwitch.nTooSmall > 0) {
    --oSwitch.nTooSmall;
    *pLength =
        oSwitch.nNeeded != 0 ? oSwitch.nNeeded : static_cast<uint16_t>(nNeeded);
    return 2;
  }
  if (nNeeded > 0xFFFF) return 1;  // cannot be described by a 16-bit length
  if (pBuffer == nullptr || *pLength < nNeeded) {
    *pLength = static_cast<uint16_t>(nNeeded);
    return 2;
  }
  std::memcpy(pBuffer, sValue.c_str(), nNeeded);
  return 0;
}

// The call is recorded before the watcher is told, so a watcher already finds it at the end of
// Calls().
void MemSnapInfo::Note(std::string sCall) {
  m_vCalls.push_back(std::move(sCall));
  if (pWatcher != nullptr) pWatcher->Called(*this);
}

int MemSnapInfo::GetSnapName(char* pBuffer, uint16_t* pLength) {
  Note("GetSnapName");
  return Answer(Getter::kSnapName, sSnapName, pBuffer, pLength);
}

int MemSnapInfo::SetSnapName(const char* pszName) {
  Note("SetSnapName(" + Quote(pszName) + ")");
  sSnapName = pszName == nullptr ? "" : pszName;
  return 0;
}

int MemSnapInfo::GetArrayInfo(char* pBuffer, uint16_t* pLength) {
  Note("GetArrayInfo");
  const ArrayEntry* pEntry =
      m_pDatabase == nullptr ? nullptr : m_pDatabase->Find(sBoundArray);
  // The entry is looked up on each call, so a later SetArrayName shows at once. When no entry is
  // found, the call is counted without passing through Answer, leaving a pending fail or too-small
  // switch unused.
  if (pEntry == nullptr) {
    // A record bound to no array has no array information.
    ++m_mSwitches[Getter::kArrayInfo].nCalls;
    return 1;
  }
  const std::string& sInfo = pEntry->sArrayInfo;
  return Answer(Getter::kArrayInfo, sInfo, pBuffer, pLength);
}

int MemSnapInfo::SetArrayName(const char* pszNameOrAddress) {
  std::string sName = pszNameOrAddress == nullptr ? "" : pszNameOrAddress;
  Note("SetArrayName(" + Quote(pszNameOrAddress) + ")");
  // On refusal or an unknown name, the earlier binding, if any, stays.
  if (bRefuseArrayNames || m_pDatabase == nullptr) return 1;
  const ArrayEntry* pEntry = m_pDatabase->Find(sName);
  if (pEntry == nullptr) return 1;
  // The entry's registered name is kept, not the alias passed, so binding by an address later
  // finds the same entry by name.
  sBoundArray = pEntry->sName;
  return 0;
}

int MemSnapInfo::GetHostIdentifier(char* pBuffer, uint16_t* pLength) {
  Note("GetHostIdentifier");
  return Answer(Getter::kHostIdentifier, sHostIdentifier, pBuffer, pLength);
}

ZKSO::SnapStatus MemSnapInfo::GetStatus() {
  Note("GetStatus");
  return static_cast<ZKSO::SnapStatus>(nStatus);
}

int MemSnapInfo::SetStatus(int nNewStatus) {
  Note("SetStatus(" + std::to_string(nNewStatus) + ")");
  nStatus = nNewStatus;
  // The history grows and the watcher hears StatusSet only after Note, so its Called comes first
  // for each write.
  vStatusHistory.push_back(nNewStatus);
  if (pWatcher != nullptr) pWatcher->StatusSet(*this, nNewStatus);
  return 0;
}

int MemSnapInfo::GetSourceDevice(char* pBuffer, uint16_t* pLength) {
  Note("GetSourceDevice");
  return Answer(Getter::kSourceDevice, sSourceDevice, pBuffer, pLength);
}

int MemSnapInfo::SetSourceDevice(const char* pszIdentifier) {
  Note("SetSourceDevice(" + Quote(pszIdentifier) + ")");
  sSourceDevice = pszIdentifier == nullptr ? "" : pszIdentifier;
  return 0;
}

int MemSnapInfo::GetSnapDevice(char* pBuffer, uint16_t* pLength) {
  Note("GetSnapDevice");
  return Answer(Getter::kSnapDevice, sSnapDevice, pBuffer, pLength);
}

int MemSnapInfo::SetSnapDevice(const char* pszSnapDevice) {
  Note("SetSnapDevice(" + Quote(pszSnapDevice) + ")");
  sSnapDevice = pszSnapDevice == nullptr ? "" : pszSnapDevice;
  return 0;
}

int MemSnapInfo::GetMetaData(int nType, char* pBuffer, uint16_t* pLength) {
  Note("GetMetaData(" + std::to_string(nType) + ")");
  auto it = mMetaData.find(nType);
  // An absent entry reads as the empty text.
  return Answer(Getter::kMetaData, it == mMetaData.end() ? "" : it->second,
                pBuffer, pLength);
}

int MemSnapInfo::SetMetaData(int nType, const char* pszValue) {
  Note("SetMetaData(" + std::to_string(nType) + "," + Quote(pszValue) + ")");
  // A null value removes the entry; GetMetaData then reads it as the empty text, the same as a
  // value of "".
  if (pszValue == nullptr) {
    mMetaData.erase(nType);
  } else {
    mMetaData[nType] = pszValue;
  }
  return 0;
}

int MemSnapInfo::SetJPR(int nMessageId, const char* pszText) {
  std::string sText = pszText == nullptr ? "" : pszText;
  // The Calls() entry carries only the id; the text goes to the record and its history.
  Note("SetJPR(" + std::to_string(nMessageId) + ")");
  nJPRId = nMessageId;
  sJPRText = sText;
  vJPRHistory.emplace_back(nMessageId, sText);
  return 0;
}

int MemSnapInfo::LogMessage(int nLevel, const char* pszText) {
  Note("LogMessage(" + std::to_string(nLevel) + ")");
  vJobLog.push_back({nLevel, "", pszText == nullptr ? "" : pszText});
  return 0;
}

int MemSnapInfo::Log(int nLevel, const char* pszTag, const char* pszFormat,
                     ...) {
  Note("Log(" + std::to_string(nLevel) + ")");
  va_list va;
  va_start(va, pszFormat);
  // The arguments are formatted before the line is stored, with the tag empty when null.
  std::string sText = FormatV(pszFormat, va);
  va_end(va);
  vJobLog.push_back({nLevel, pszTag == nullptr ? "" : pszTag, sText});
  return 0;
}

int MemSnapInfo::GetIntValue(int nValueId, int* pValue) {
  Note("GetIntValue(" + std::to_string(nValueId) + ")");
  auto it = mIntValues.find(nValueId);
  // A missing value or a null pointer fails with 1 and leaves *pValue untouched.
  if (it == mIntValues.end() || pValue == nullptr) return 1;
  *pValue = it->second;
  return 0;
}

void MemSnapInfo::AnswerTooSmall(Getter eGetter, int nTimes, uint16_t nNeeded) {
  Switch& oSwitch = m_mSwitches[eGetter];
  // Sets the counts anew, replacing any earlier too-small switch rather than adding to it; the
  // fail count is left as it was.
  oSwitch.nTooSmall = nTimes;
  oSwitch.nNeeded = nNeeded;
}

void MemSnapInfo::FailGetter(Getter eGetter, int nTimes) {
  // With the default of -1, the getter fails on every call, since Answer never counts a negative
  // value down.
  m_mSwitches[eGetter].nFail = nTimes;
}

int MemSnapInfo::CallCount(Getter eGetter) const {
  // Looked up without inserting, so asking about a getter never called gives 0 and creates no
  // switch.
  auto it = m_mSwitches.find(eGetter);
  return it == m_mSwitches.end() ? 0 : it->second.nCalls;
}

bool MemSnapInfo::JobLogContains(const std::string& sNeedle) const {
  for (const JobLogLine& o : vJobLog) {
    if (o.sText.find(sNeedle) != std::string::npos) return true;
  }
  return false;
}

int MemOSUtil::GetConfigString(const char* pszSection, const char* pszKey,
                               char* pBuffer, int nSize) {
  if (pszKey == nullptr || pBuffer == nullptr || nSize <= 0) return 1;
  // A null section stands for the default "" section.
  auto it = m_mConfig.find({pszSection == nullptr ? "" : pszSection, pszKey});
  if (it == m_mConfig.end()) return 1;
  // Longer values are cut to nSize - 1 bytes and always NUL-terminated, with 0 still returned:
  // "abcdef" with nSize 4 gives "abc".
  size_t nCopy = std::min(it->second.size(), static_cast<size_t>(nSize - 1));
  std::memcpy(pBuffer, it->second.data(), nCopy);
  pBuffer[nCopy] = '\0';
  return 0;
}

bool MemOSUtil::GetConfigInt(const char* pszSection, const char* pszKey,
                             int* pValue) {
  if (pszKey == nullptr || pValue == nullptr) return false;
  auto it = m_mConfig.find({pszSection == nullptr ? "" : pszSection, pszKey});
  if (it == m_mConfig.end()) return false;
  char* pEnd = nullptr;
  long n = std::strtol(it->second.c_str(), &pEnd, 10);
  // The whole value must be a decimal number: "12" gives 12, while "12x" or "" fails.
  if (pEnd == it->second.c_str() || *pEnd != '\0') return false;
  *pValue = static_cast<int>(n);
  return true;
}

void MemOSUtil::SetConfig(const std::string& sKey, const std::string& sValue,
                          const std::string& sSection) {
  // Setting a key again in the same section replaces its value.
  m_mConfig[{sSection, sKey}] = sValue;
}

}  // namespace zkref
