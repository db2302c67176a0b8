#pragma once
// A data-set folder: its files, its label lines and its manifest (written by
// SetWriter, apps/dataset/set_writer.h):
//   recipe.json      the recipe, byte for byte
//   audio/ID.wav     one file per item (ID.flac for the FLAC formats)
//   labels.jsonl     one label line per item, in index order
//   params.npy       items x 59 float32, the stored values in id order
//   params_norm.npy  items x 59 float32, the values normalised to 0..1
//   active.npy       items x 59 uint8, 1 where the parameter can change the
//                    item's sound (dataset/columns.h)
//   audio.npy        with --npy: items x channels x frames float32
//   manifest.json    written last; a folder without it is incomplete
// While a run goes on, finished items' label lines are also appended to the
// hidden work folder's journal, .qvn-dataset/finished.jsonl, in the order
// they finish, where --resume finds them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dataset/dataset_item.h"
#include "dataset/recipe.h"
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
constexpr char kJournalFile[] = "finished.jsonl";  // in kWorkFolder

// What the folder's closing files need from a label line.
struct LabelInfo {
    int64_t index = -1;
    std::string id;
    std::string sha256;
    std::string split;
    int32_t frames = 0;
    int32_t attempts = 0;
    bool failed = false;
    bool hasJob = false;  // false in a compact label
    qvn_engine::ParamArray stored{};
    // How the item is stored; labels without "output" are wav-float stereo.
    qvn_job::OutputSettings output;
};

// False when the line is not a label qvn-dataset wrote: a field missing, of
// the wrong type, or out of its range.
bool parseLabel(const std::string& line, LabelInfo& info);

// A compact label: `label` without its final "job" member, `job`, which
// qvn.sample (or the C API's qvn_dataset_item) gives again from the recipe
// and the index.
std::string withoutJob(const std::string& label, const std::string& job);

// What the closing files need from a made item, whose file has `fileSha256`.
LabelInfo labelInfoOf(const qvn_job::Recipe& recipe, const qvn_job::DatasetItem& item,
                      const std::string& fileSha256);

// Whether a parsed label can be item `index` of `recipe`: its index, split,
// attempts and the stored values the draw of its last attempt gives. Cheap:
// nothing is rendered. The id and the files are checked by the caller.
bool labelFits(const qvn_job::Recipe& recipe, int64_t index, const LabelInfo& info);

// The file of an item: "audio/ID.wav", or "audio/ID.flac" for FLAC.
std::string audioName(const std::string& id, qvn_job::AudioFormat format);
inline std::string audioName(const LabelInfo& info) {
    return audioName(info.id, info.output.format);
}

// What a manifest records besides the files.
struct ManifestHead {
    std::string recipeSha256;
    std::string engine;         // the engine identity object that rendered the items
    std::string engineVersion;  // the release that rendered them; "" in older manifests
    int64_t size = 0;
    int64_t shardIndex = 0, shardCount = 1;  // 0/1 for a whole set
    bool compactLabels = false;              // labels without their "job"
};

// A finished folder's manifest read back.
struct Manifest {
    ManifestHead head;
    std::map<std::string, std::string> files;  // path -> SHA-256
};
// With AudioEntries::Skipped the audio files' entries (one line each, as
// SetWriter writes them) are left out of `files`, so what is held does not
// grow with the items; entries written otherwise are kept.
enum class AudioEntries { Listed, Skipped };
bool readManifest(const std::string& folder, Manifest& manifest, std::string& error,
                  AudioEntries audio = AudioEntries::Listed);

// Whether a manifest line is an audio file's entry as SetWriter writes it,
// `    "audio/NAME": "SHA256",`; its path and digest when it is.
bool audioEntry(const std::string& line, std::string& path, std::string& digest);

// The engine identity line (qvn-render --version).
std::string engineIdentity();

// Removes the work folder and the temporary files a killed run left in
// `out` and its audio folder.
void removeLeftovers(const std::string& out, bool workFolderToo);

}  // namespace qvn_dataset
