#pragma once
// The scheduler that filters several ladders' blocks at once (one block per
// voice channel), as each Ladder::process would, one after another.
namespace qvn_dsp {

struct Ladder;

// One channel for processLadders(): a filter, a block of samples (n from 0 to
// 32) filtered in place, and the arguments of Ladder::process.
struct LadderBlock {
    Ladder* ladder;   // the channel's filter; each filter at most once per call
    float* samples;   // the block
    int n;            // its length
    float cutoffHz;   // arguments as for Ladder::process
    float resonance;  //
    float drive;      //
    float mode;       //
};

// Filters every block as Ladder::process would, one after another. Blocks
// of equal length and mode run their cores side by side in float lanes (four
// per vector, two vectors at once), so the cores' long chains of dependent
// steps overlap: several voices' ladders cost little more than one.
void processLadders(LadderBlock* blocks, int count);

}  // namespace qvn_dsp
