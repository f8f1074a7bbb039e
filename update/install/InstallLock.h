#pragma once
// One update run at a time for one install folder: a named mutex whose name is made from the
// folder's normalised path (full path, long form, letters folded to capitals), hashed to fit a
// name. The process that holds it is the one run of that install; it lets go when the object
// goes, or, if it dies first, the mutex is abandoned, which counts as let go.
//
// Any program can make that name and hold the mutex. So the holder also records its process id
// in Bin\UpdaterLock.dat (kLockRecordPath), kept open while it holds the lock so that no
// one else can write it, and deleted when it closes, even when the process dies. A start that
// finds the mutex held believes the holder to be a run of this install only when the record
// names a living process, not itself, whose executable is the install's Bin\Updater.exe or
// Bin\New Updater.exe (the hand-off copy). A holder may not have written its record yet, or
// the record may name a process that has ended, or a later process given the same id: so the
// start judges "held by another program" only once that has been so for kRecordGraceMs.

#include "base/UniqueHandle.h"

#include <windows.h>

#include <optional>
#include <string>

// Where the holder records itself, relative to the install folder. The path rule refuses every
// manifest entry that names it (its own copy of the name, kept equal by a test).
constexpr wchar_t kLockRecordPath[] = L"Bin\\UpdaterLock.dat";

class CInstallLock {
public:
    enum State {
        Held,          // this process runs the install's update
        Busy,          // a run of the same install held it for the whole wait
        HeldByAnother, // something that is no updater of this install holds it
        Unavailable,   // the mutex could not be made (the last error says why)
    };

    // How long a holder that is no updater of the install is given to turn out to be one.
    static constexpr DWORD kRecordGraceMs = 2000;

    // Waits up to `waitMs` for a run of the same install folder to let go, and up to
    // kRecordGraceMs for a holder to record itself.
    CInstallLock(const std::wstring& installDir, DWORD waitMs);
    ~CInstallLock();
    CInstallLock(const CInstallLock&) = delete;
    CInstallLock& operator=(const CInstallLock&) = delete;

    State state() const { return state_; }
    // Held: 0 when this process's record is written, otherwise the error that kept it from
    // being written (another start then takes this run for another program).
    DWORD recordError() const { return recordError_; }

    // The mutex's name for an install folder: the same for every spelling of one folder.
    static std::wstring NameFor(const std::wstring& installDir);
    // The record file of an install folder (with its trailing backslash).
    static std::wstring RecordFor(const std::wstring& installDir);

private:
    UniqueKernelHandle mutex_;
    UniqueFileHandle record_;
    State state_ = Unavailable;
    DWORD recordError_ = 0;
};

// The record's text: the process id in decimal, ended by CR LF.
std::string FormatLockRecord(DWORD processId);
// The process id of a record's text; nothing unless the text is exactly what FormatLockRecord
// writes for an id other than 0.
std::optional<DWORD> ParseLockRecord(const std::string& text);
// The process id in an install's record; nothing when there is no record or it is malformed.
std::optional<DWORD> ReadLockRecord(const std::wstring& installDir);
// Whether the process runs, is not the calling process, and runs the install's Bin\Updater.exe
// or Bin\New Updater.exe: its image path, made full and long, equal with letter case ignored.
bool IsUpdaterOfInstall(DWORD processId, const std::wstring& installDir);
