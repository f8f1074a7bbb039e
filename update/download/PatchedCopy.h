#pragma once
// The download of an entry for which the check chose a patch. The patch is fetched beside the
// copy, as tempPath + kPatchSuffix, with up to five transfers until one arrives whole (its
// length is its Size when it has one, its SHA-256 its Sha256 when given); it is decoded with
// the installed file as reference into tempPath (ApplyPatch), hashed as it is decoded, and the
// copy is verified exactly as a downloaded one (VerifyCopy). The patch file is deleted in every
// case. A copy built from a patch is never resumed: it is made anew or not at all.

#include "update/UpdateTypes.h"
#include "update/download/CopyDigest.h"
#include "update/net/HttpSettings.h"

#include <functional>

class IDownLoadCallBack;

// Ends the name of a patch being fetched: "UpdateTemp\Bin\QOVA.exe.updater-patch".
constexpr wchar_t kPatchSuffix[] = L".updater-patch";

// True when the verified copy is at tempPath, with one INFO record. False when the patch could
// not be fetched, did not decode or gave a copy that does not verify: no copy is left at
// tempPath, one ERROR record gives the reason, and the caller fetches the whole file.
// `progress` counts the patch's bytes as they are written; `beforeTransfer` runs before each
// transfer (where the worker waits while the window holds it); `digest` takes the copy's
// digests as it is decoded, and ends with no copy begun.
bool FetchThroughPatch(const UpdateFileEntry& entry, IDownLoadCallBack& progress,
                       const HttpSettings& http, CCopyDigest& digest,
                       const std::function<void()>& beforeTransfer);

// The bytes a download of the entry expects to fetch: its patch's Size when the check chose a
// patch that has one, else the entry's Size.
long long BytesToFetch(const UpdateFileEntry& entry);
