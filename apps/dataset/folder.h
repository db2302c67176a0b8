#pragma once
// A data-set folder and its closing files. A single run, a shard and a merge
// all end here, from the items' label lines in index order, so their folders
// come out byte for byte the same:
//   recipe.json      the recipe, byte for byte
//   audio/ID.wav     one file per item (ID.flac for the FLAC formats)
//   labels.jsonl     one label line per item, in index order
//   params.npy       items x 59 float32, the stored values in id order
//   params_norm.npy  items x 59 float32, the values normalised to 0..1
//   active.npy       items x 59 uint8, 1 where the parameter can change the
//                    item's sound (dataset/columns.h)
//   audio.npy        with --npy: items x channels x frames float32
//   manifest.json    written last; a folder without it is incomplete
// While a run goes on, finished items' labels wait in the hidden work folder
// .qvn-dataset/ID.json, where --resume finds them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dataset/columns.h"
#include "engine/params.h"
#include "output/audio_format.h"

namespace qvn_dataset {

constexpr char kRecipeFile[] = "recipe.json";
constexpr char kLabelsFile[] = "labels.jsonl";
constexpr char kParamsFile[] = "params.npy";
constexpr char kParamsNormFile[] = "params_norm.npy";
constexpr char kActiveFile[] = "active.npy";
constexpr char kAudioNpyFile[] = "audio.npy";
constexpr char kManifestFile[] = "manifest.json";
constexpr char kWorkFolder[] = ".qvn-dataset";

// What the folder's closing files need from a label line.
struct LabelInfo {
    int64_t index = -1;
    std::string id;
    std::string sha256;
    std::string split;
    int32_t frames = 0;
    int32_t attempts = 0;
    bool failed = false;
    qvn_engine::ParamArray stored{};
    qvn_job::ItemColumns columns{};  // from `stored` and the label's job
    // How the item is stored; labels without "output" are wav-float stereo.
    qvn_job::OutputSettings output;
};

// False when the line is not a label qvn-dataset wrote.
bool parseLabel(const std::string& line, LabelInfo& info);

// The file of an item: "audio/ID.wav", or "audio/ID.flac" for FLAC.
std::string audioName(const std::string& id, qvn_job::AudioFormat format);
inline std::string audioName(const LabelInfo& info) {
    return audioName(info.id, info.output.format);
}

// What a manifest records besides the files.
struct ManifestHead {
    std::string recipeSha256;
    std::string engine;  // the engine identity object that rendered the items
    int64_t size = 0;
    int64_t shardIndex = 0, shardCount = 1;  // 0/1 for a whole set
};

// Writes labels.jsonl, params.npy (and audio.npy with `npy`) into `out` from
// the label lines, in index order, and returns in `files` the digest of
// every file of the folder but the manifest (audio from the labels,
// recipe.json from `head`). False with a message.
bool writeClosingFiles(const std::string& out, const std::vector<std::string>& lines, bool npy,
                       const ManifestHead& head, std::map<std::string, std::string>& files,
                       std::string& error);

// The digests params.npy, params_norm.npy and active.npy have for these
// label lines, by file name, without writing anything (--verify).
bool columnDigests(const std::vector<std::string>& lines, std::map<std::string, std::string>& files,
                   std::string& error);

// Writes manifest.json last. `lines` as above, for the counts; the
// parameter columns' description comes from the folder's recipe.json.
bool writeManifest(const std::string& out, const std::vector<std::string>& lines,
                   const ManifestHead& head, const std::map<std::string, std::string>& files,
                   std::string& error);

// A finished folder's manifest read back.
struct Manifest {
    ManifestHead head;
    std::map<std::string, std::string> files;  // path -> SHA-256
};
bool readManifest(const std::string& folder, Manifest& manifest, std::string& error);

// The engine identity line (qvn-render --version).
std::string engineIdentity();

// Removes the work folder and the temporary files a killed run left in
// `out` and its audio folder.
void removeLeftovers(const std::string& out, bool workFolderToo);

}  // namespace qvn_dataset
