#pragma once
// The closing files of a data-set folder, written as the items finish, in
// index order, so memory stays flat however many items a set has: a single
// run, a shard and a merge all end here, and their folders come out byte for
// byte the same.
//
//   SetWriter w;
//   w.open(out, items, error);          // labels.jsonl and params.npy begin
//   w.add(line, info, columns, error) ...;   // each item, in index order
//   w.finish(npy, head, error);         // audio.npy, then manifest.json
//
// labels.jsonl, params.npy, params_norm.npy and active.npy are written
// through hidden temporaries in a
// few large writes and renamed by finish(); until then an earlier folder's
// files stay as they were. The manifest's list of audio files waits in an
// anonymous temporary file, not in memory.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/dataset/folder.h"
#include "dataset/columns.h"
#include "dataset/recipe.h"
#include "output/atomic_file.h"
#include "output/sha256.h"

namespace qvn_dataset {

class SetWriter {
  public:
    SetWriter();
    ~SetWriter();
    SetWriter(const SetWriter&) = delete;
    SetWriter& operator=(const SetWriter&) = delete;

    // Starts the folder's files for `items` items; the folder's recipe.json
    // must be in place (the column files follow from it). False with a
    // message.
    bool open(const std::string& out, int64_t items, std::string& error);
    // The next item in index order: its label line (without newline), what
    // the closing files need from it and its columns
    // (qvn_job::itemColumns(recipe, info.stored), which the caller works out
    // outside any lock its workers share).
    bool add(const std::string& line, const LabelInfo& info, const qvn_job::ItemColumns& columns,
             std::string& error);
    // Writes audio.npy (with `npy`, read back from the audio files), renames
    // labels.jsonl and the column files into place and writes manifest.json
    // last (its "parameters" from the folder's recipe.json).
    // Every item announced to open() must have been added.
    bool finish(bool npy, const ManifestHead& head, std::string& error);

    int64_t added() const { return added_; }
    int64_t failed() const { return failed_; }
    int64_t redraws() const { return attempts_ - added_; }

  private:
    struct Stream {
        qvn_job::AtomicFile file;
        qvn_job::Sha256 hash;
        std::string pending;  // written in large blocks
        std::string path;
    };
    bool put(Stream& s, const char* data, size_t size, std::string& error);
    bool flush(Stream& s, std::string& error);
    bool commit(Stream& s, std::string& digest, std::string& error);
    bool writeAudioNpy(std::string& digest, std::string& error);
    bool writeManifest(const ManifestHead& head, std::string& error);

    std::string out_;
    qvn_job::Recipe recipe_;  // the folder's recipe.json
    int64_t items_ = 0;
    Stream labels_, params_, paramsNorm_, active_;
    std::FILE* audioList_ = nullptr;  // "audio/ID.ext SHA256" lines, in index order
    int64_t added_ = 0, failed_ = 0, attempts_ = 0;
    std::map<std::string, int64_t> splits_;
    int32_t frames_ = 0;  // of the first item
    int channels_ = 0;
    std::string npyProblem_;                    // why the items cannot form one array
    std::map<std::string, std::string> files_;  // the other files' digests
};

// The digests params.npy, params_norm.npy and active.npy have for a set's
// labels, by file name: what --verify expects. Labels are added one at a
// time in line order, so the labels are never all held.
//   ColumnDigests d(recipe, items);   // items: the number of labels
//   d.add(info) ...;                  // each label, in line order
//   d.digests();                      // once, after the last
class ColumnDigests {
  public:
    ColumnDigests(const qvn_job::Recipe& recipe, int64_t items);
    void add(const LabelInfo& info);
    std::map<std::string, std::string> digests();

  private:
    static constexpr size_t kColumns = 3;
    const qvn_job::Recipe& recipe_;
    qvn_job::Sha256 hashes_[kColumns];
    std::string row_;
};

}  // namespace qvn_dataset
