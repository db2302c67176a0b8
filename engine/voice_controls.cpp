// Parameter resolution: a voice's stored parameter values become the real
// quantities and coefficients of its chain, once per chunk, or from a cache
// while neither the values nor the rate change.
#include "engine/voice_controls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/math.h"
#include "dsp/numeric.h"
#include "dsp/one_pole.h"
#include "engine/param_mapping.h"
#include "engine/voice.h"

namespace qvn_engine {

namespace {

using qvn_dsp::kPi;

// Filter unit and its mode for each `flt_type`: SVF LP, BP, HP, NOTCH, MS20 LP,
// MS20 HP, LADDER (four-pole), DIODE (the ladder's two-pole output), OFF.
constexpr FilterRoute kFilterRoutes[9] = {
    {kFilterSvf, float(qvn_dsp::kFilterLow)},
    {kFilterSvf, float(qvn_dsp::kFilterBand)},
    {kFilterSvf, float(qvn_dsp::kFilterHigh)},
    {kFilterSvf, float(qvn_dsp::kFilterNotch)},
    {kFilterSvf, float(qvn_dsp::kFilterMs20Low)},
    {kFilterSvf, float(qvn_dsp::kFilterMs20High)},
    {kFilterLadder, 0.0f},
    {kFilterLadder, 1.0f},
    {kFilterNone, 0.0f},
};

// Per-sample factor of an exponential decay by exp(k) over `ms`; a decay of
// at most one sample takes the whole exponent at once.
double decayFactor(double k, double ms, double sampleRate) {
    const double samples = (ms * sampleRate) * 0.001;
    return samples > 1.0 ? qvn_dsp::math::exp(k / samples) : qvn_dsp::math::exp(k);
}

// Coefficient g / (1 + g) of a trapezoidal one-pole at f Hz, f limited to
// [lowHz, 0.45 x rate].
double onePoleCoef(double f, double lowHz, double sampleRate) {
    f = std::clamp(f, lowHz, 0.45 * sampleRate);
    return qvn_dsp::onePoleCoef(qvn_dsp::math::tan((kPi * f) / sampleRate));
}

double realValue(const ParamArray& p, int id) { return double(paramToReal(id, p[id])); }
int wholeValue(const ParamArray& p, int id) { return int(paramToReal(id, p[id])); }
// A percentage as a fraction, divided in double.
double fraction(const ParamArray& p, int id) { return realValue(p, id) / 100.0; }
// Switches that read the raw stored value: a time or corner stored at (about)
// 0 turns its stage off.
bool storedOn(const ParamArray& p, int id) { return p[id] > kStoredOff; }

// Whether the voice can make a stereo signal; otherwise the right channel
// reuses the left channel's filter and high-pass results.
bool stereoFlag(const VoiceControls& c) {
    const bool spreadOn = c.spread > 0.0001;
    const bool noiseOn = c.noiseLevel > kSilentLevel;
    switch (c.oscType) {
        case kOscClassic:
            return (c.unison > 1 || noiseOn) && spreadOn;
        case kOscSuperSaw:
            return true;
        case kOscWave:
            return c.detune > 0.0001 || (noiseOn && spreadOn);
        case kOscFm:
            return noiseOn && spreadOn;
        default:
            return spreadOn;
    }
}

// The oscillator's, sub-oscillator's and levels' settings, mode first.
void resolveSources(const ParamArray& p, VoiceControls& c) {
    c.mode = wholeValue(p, pid::mode);
    c.oscType = wholeValue(p, pid::osc1_type);
    c.unison = wholeValue(p, pid::osc1_unison);
    c.subShape = wholeValue(p, pid::sub_shape);
    c.noiseMode = wholeValue(p, pid::noise_mode);
    c.shape = realValue(p, pid::osc1_shape);
    c.width = fraction(p, pid::osc1_width);
    c.detune = fraction(p, pid::osc1_detune);
    c.spread = fraction(p, pid::osc1_spread);
    c.superSawMix = std::min(std::max(c.shape / 3.0, 0.0), 1.0);
    c.waveBank = float(wholeValue(p, pid::osc1_bank));
    c.waveShape = float(c.superSawMix);
    c.waveWarp = float(2.0 * (c.width - 0.5));
    c.fmRatio = float(realValue(p, pid::osc1_fm_ratio));
    c.fmIndex = float(realValue(p, pid::osc1_fm_index));
    c.oscLevel = fraction(p, pid::osc1_level);
    c.subLevel = fraction(p, pid::sub_level);
    c.subOffset = realValue(p, pid::sub_oct);
}

// The noise layer and the click.
void resolveNoiseAndClick(const ParamArray& p, double sampleRate, VoiceControls& c) {
    c.noiseLevel = fraction(p, pid::noise_level);
    c.noiseCoef = onePoleCoef(realValue(p, pid::noise_tone), 20.0, sampleRate);
    const double noiseDecayMs =
        storedOn(p, pid::noise_decay) ? realValue(p, pid::noise_decay) : 0.0;
    c.noiseDecayOn = noiseDecayMs > 0.0;
    c.noiseFactor = c.noiseDecayOn ? decayFactor(-5.5, noiseDecayMs, sampleRate) : 1.0;
    c.clickLevel = fraction(p, pid::click_level);
    c.clickHz = float(realValue(p, pid::click_hz));
    // About 60 dB down in 8 ms.
    c.clickFactor = decayFactor(-6.9, 8.0, sampleRate);
}

// The filter route, its resonance and drive, and the high-pass.
void resolveFilter(const ParamArray& p, double sampleRate, VoiceControls& c) {
    c.filter = kFilterRoutes[wholeValue(p, pid::flt_type)];
    const double resonance = fraction(p, pid::flt_res);
    const double drive = realValue(p, pid::flt_drive);
    c.resonance = float(resonance);
    c.svfDrive = float(drive);
    c.ladderDrive = float(1.0 + 0.375 * drive);
    c.hpfOn = storedOn(p, pid::hpf_hz);
    c.hpfCoef = c.hpfOn ? onePoleCoef(realValue(p, pid::hpf_hz), 10.0, sampleRate) : 0.0;
}

// The amplitude envelope, the pitch envelope and the DRUM body; after
// resolveSources, which sets the mode.
void resolveEnvelopes(const ParamArray& p, double sampleRate, VoiceControls& c) {
    c.ampAttackMs = realValue(p, pid::amp_atk);
    c.ampDecayMs = realValue(p, pid::amp_dec);
    // A DRUM note always ends after its decay.
    c.ampSustain = c.mode == kDrum ? 0.0 : fraction(p, pid::amp_sus);
    c.ampReleaseMs = realValue(p, pid::amp_rel);
    c.ampCurve = realValue(p, pid::amp_curve);

    c.penvAmt = paramToReal(pid::penv_amt, p[pid::penv_amt]);
    c.penvMid = paramToReal(pid::penv_mid, p[pid::penv_mid]);
    const double penvCurve = realValue(p, pid::penv_curve);
    c.penvFactor =
        decayFactor(-6.9 * (1.0 - 0.5 * penvCurve), realValue(p, pid::penv_dec), sampleRate);
    c.midFactor = decayFactor(-4.6, std::max(0.35 * c.ampDecayMs, 15.0), sampleRate);
    c.bodyOn = c.mode == kDrum && storedOn(p, pid::body_dec);
    c.bodyFactor = c.bodyOn ? decayFactor(-5.0, realValue(p, pid::body_dec), sampleRate) : 1.0;

    c.ampRates = Adsr::rates(sampleRate, c.ampAttackMs, c.ampDecayMs, c.ampSustain, c.ampReleaseMs,
                             c.ampCurve, 1);
}

// The control-rate modulation's inputs: LFO, glide, filter envelope, cutoff
// and velocity.
void resolveModulation(const ParamArray& p, double sampleRate, VoiceControls& c) {
    c.lfoPitch = realValue(p, pid::lfo_pitch);
    c.flamSec = realValue(p, pid::flam_ms) * 0.001;

    // Inputs of the control-rate modulation.
    c.glideOn = storedOn(p, pid::glide);
    c.glideMs = c.glideOn ? realValue(p, pid::glide) : 0.0;
    c.lfoRate = realValue(p, pid::lfo_rate);
    c.lfoShape = wholeValue(p, pid::lfo_shape);
    c.fenvAttackMs = realValue(p, pid::fenv_atk);
    c.fenvDecayMs = realValue(p, pid::fenv_dec);
    c.fenvSustain = fraction(p, pid::fenv_sus);
    c.fenvReleaseMs = realValue(p, pid::fenv_rel);
    c.fenvRates32 = Adsr::rates(sampleRate, c.fenvAttackMs, c.fenvDecayMs, c.fenvSustain,
                                c.fenvReleaseMs, 0.0, kVoiceBlock);
    c.baseCutoff = realValue(p, pid::flt_cutoff);
    c.keyTrack = fraction(p, pid::flt_key);
    c.fenvDepth = realValue(p, pid::flt_env);
    c.lfoCutoff = realValue(p, pid::lfo_cutoff);
    c.velCutoff = realValue(p, pid::vel_cutoff);
    c.lfoAmp = fraction(p, pid::lfo_amp);
    c.velAmt = fraction(p, pid::vel_amt);
}

}  // namespace

VoiceControls resolveControls(const ParamArray& p, double sampleRate) {
    VoiceControls c{};
    resolveSources(p, c);
    resolveNoiseAndClick(p, sampleRate, c);
    resolveFilter(p, sampleRate, c);
    resolveEnvelopes(p, sampleRate, c);
    resolveModulation(p, sampleRate, c);
    c.stereo = stereoFlag(c);
    return c;
}

VoiceControls cachedControls(const ParamArray& p, double sampleRate, ControlCache* cache) {
    if (cache == nullptr) return resolveControls(p, sampleRate);
    if (!cache->valid || !(cache->sampleRate == sampleRate) ||
        std::memcmp(cache->params.data(), p.data(), sizeof(float) * p.size()) != 0) {
        cache->controls = resolveControls(p, sampleRate);
        cache->params = p;
        cache->sampleRate = sampleRate;
        cache->valid = true;
    }
    return cache->controls;
}

}  // namespace qvn_engine
