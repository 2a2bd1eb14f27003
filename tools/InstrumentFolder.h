// A folder of instrument files that talvex_make_instruments writes or puts a set into,
// and the stamp beside the files (".talvex-instruments") by which it knows its own:
// the sources the set was made from, then each file's name, size and 64-bit FNV-1a
// hash as written. A file whose bytes are not those the stamp records is not its own.
//
// Files are written into a staging folder (".talvex-staging-XXXXXX") first, synced,
// then renamed into place; the stamp names the old and the new files while the renames
// run, so that a run killed among them leaves no file of its own unknown. Staging
// folders of runs that died are removed by the next run, which holds the folder's lock
// (flock) while it works.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A file as the stamp records it.
struct CStampedFile
{
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const CStampedFile& o) const { return size == o.size && hash == o.hash; }
};

// What a folder's stamp says. `legacy` holds the lines of the stamp of earlier
// versions (name, then "SIZE:MTIME"), which knew files by their size and time.
struct CFolderStamp
{
    bool present = false;
    std::string sources;
    std::multimap<std::string, CStampedFile> files;
    std::map<std::string, std::string> legacy;
};

extern const char* const kStampName;

// A file's size and modification time, as one word ("-" when it is not there): what
// the set's sources are known by, and what the stamps of earlier versions knew a file by.
std::string file_size_and_time(const std::string& path);

// The file's size and hash; false when it cannot be read.
bool stamp_file(const std::string& path, CStampedFile* out);

CFolderStamp read_folder_stamp(const std::string& folder);

std::string stamp_text(const std::string& sources, const std::multimap<std::string, CStampedFile>& files);

// Holds a folder's lock while it lives (the folder must exist). `ok` is false when the
// folder cannot be opened or locked; `error` says why.
class CFolderLock
{
public:
    explicit CFolderLock(const std::string& folder);
    ~CFolderLock();
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;
    bool ok = false;
    std::string error;

private:
    int fd = -1;
};

// Removes the staging folders that runs of this program left in the folder (also
// those of earlier versions, ".talvex_make_instruments_XXXXXX"). Under the lock.
void remove_stale_staging(const std::string& folder);

// A new staging folder inside `folder`; "" with `error` set when it cannot be made.
std::string make_staging(const std::string& folder, std::string* error);

// Syncs a file or a folder to the disk; false with errno set when it fails.
bool sync_path(const std::string& path);

// Moves the named files from the staging folder into the folder, which exists, and
// leaves it with the stamp `final_text`: the files are synced first, the stamp says
// meanwhile what it said before and what the moved files are, then the staging folder
// is removed. False with `error` set when a step fails (the files moved so far stay,
// and the stamp knows them).
bool commit_staging(const std::string& staging, const std::string& folder, const std::vector<std::string>& names,
                    const std::string& final_text, std::string* error);

// Puts the set in `set_folder` (whole, with its stamp) into the user's own instrument
// folder when that folder holds no instrument files, or only ones of a main job's; the
// files of the user's are kept. Prints what it did as one line on standard output and
// returns 0, or prints why it cannot on standard error and returns 1.
int install_set(const char* program, const std::string& set_folder, const std::vector<std::string>& names);
