/*
 * Builds the command line of the companion programs on CLI11. The constructor installs a Formatter
 * that puts the caller's synopsis ahead of the summary, adds the version flag and makes every
 * later option keep its last value. Each add function registers one shared option whose check or
 * callback writes into a variable the caller owns, so those variables must outlive parse().
 * parse() is called last and turns each CLI11 exception into either kGoOn or an exit status.
 */
#include "apps/common/command_line.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/identity.h"
#include "json/nearest_key.h"

namespace qvn_apps {

namespace {

// --help opens with the program's own synopsis instead of CLI11's
// generated "Usage:" line.
class Formatter : public CLI::Formatter {
  public:
    explicit Formatter(std::string synopsis) : synopsis_(std::move(synopsis)) {}
    // CLI11's own usage text, passed as the second argument, is ignored; the synopsis and the
    // description are joined with nothing in between, so any line break between them must come
    // from the synopsis.
    std::string make_usage(const CLI::App* app, std::string) const override {
        return synopsis_ + app->get_description() + "\n";
    }
    // Returns nothing, because make_usage already printed the description; without this override
    // it would appear twice in --help.
    std::string make_description(const CLI::App*) const override { return ""; }

  private:
    std::string synopsis_;
};

// Every long option the program accepts, with its dashes.
std::vector<std::string> optionNames(const CLI::App& app) {
    // get_lnames gives long names without dashes, so "--" is added to make them comparable with
    // what was typed; options that have only short names add nothing.
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options()) {
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    }
    return names;
}

// The first argument CLI11 left over, as a one-line usage message.
std::string leftoverMessage(const CLI::App& app) {
    const std::vector<std::string> left = app.remaining();
    for (const std::string& arg : left) {
        // Only an argument that starts with '-' and has more than one character is treated as an
        // option name; a lone "-" or a bare word is skipped here.
        if (arg.size() < 2 || arg[0] != '-') continue;
        // Cuts at '=' so a value does not spoil the match: "--wrkers=4" is looked up as "--wrkers"
        // and can suggest "--workers". Without '=', find gives npos and the whole argument is
        // kept.
        const std::string name = arg.substr(0, arg.find('='));
        const std::string best = qvn_json::nearestKey(name, optionNames(app));
        return "unknown option '" + name + "'" +
               (best.empty() ? std::string() : " (did you mean '" + best + "'?)");
    }
    // Reached when no leftover looks like an option; with nothing left over at all, the message
    // quotes an empty argument.
    return "unexpected argument '" + (left.empty() ? std::string() : left.front()) + "'";
}

// A CLI11 check with the program's own wording: "" when `ok`.
CLI::Validator check(const char* what, bool (*ok)(const std::string&)) {
    // CLI11 takes a non-empty return as the error message; the empty description keeps generated
    // validator text out of --help.
    return CLI::Validator([what, ok](std::string& v) { return ok(v) ? std::string() : what; }, "");
}

bool wholeNumberIn(const std::string& v, long lo, long hi) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // Requires the end pointer to reach the string's end, so "4x" and "" fail, and "12" passes for
    // 1..4096. An overflowing value clamps to LONG_MAX, which falls outside the range.
    return !v.empty() && *end == '\0' && n >= lo && n <= hi;
}

}  // namespace

CommandLine::CommandLine(const std::string& program, const std::string& synopsis,
                         const std::string& summary)
    : app_(summary, program) {
    setProgramName(program);
    app_.formatter(std::make_shared<Formatter>(synopsis));
    app_.set_version_flag("--version", program + " " + QVN_PROGRAM_VERSION + " (engine " +
                                           qvn_engine::kEngineUid + ", description version " +
                                           std::to_string(qvn_engine::kDescriptionVersion) + ")");
    // A repeated option takes its last value, as before.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* CommandLine::addWorkers(int& workers) {
    return app_
        .add_option("--workers", workers, "threads, each with its own engine (default: all cores)")
        ->type_name("N")
        ->check(check("takes a whole number from 1 to 4096",
                      [](const std::string& v) { return wholeNumberIn(v, 1, 4096); }));
}

CLI::Option* CommandLine::addShard(Shard& shard) {
    return app_
        .add_option_function<std::string>(
            "--shard",
            [&shard](const std::string& v) {
                std::string error;
                // The ValidationError reaches parse() as a ParseError, so a bad shard is reported
                // as a one-line usage error with status 2.
                if (!parseShard(v, shard, error)) throw CLI::ValidationError(error);
            },
            "only the items whose index is I modulo N (for job arrays)")
        ->type_name("I/N");
}

CLI::Option* CommandLine::addProgress(bool& progress) {
    return app_.add_flag("--progress", progress,
                         "show progress on standard error even when it is not a terminal");
}

CLI::Option* CommandLine::addFormat(qvn_job::AudioFormat& format) {
    // Built once and copied into the callback, so the error message and the help text list the
    // same format names.
    const std::string names = qvn_job::formatNames();
    return app_
        .add_option_function<std::string>(
            "--format",
            [&format, names](const std::string& v) {
                if (!qvn_job::parseFormat(v, format))
                    throw CLI::ValidationError("--format takes one of " + names + ", not '" + v +
                                               "'");
            },
            "audio format: " + names + " (default wav-float)")
        ->type_name("F");
}

CLI::Option* CommandLine::addChannels(int& channels) {
    // The check compares text exactly, so "01" or "2.0" is rejected even though either would
    // convert to a valid number.
    return app_.add_option("--channels", channels, "1 (mono, the mean of left and right) or 2")
        ->type_name("1|2")
        ->check(check("takes 1 or 2", [](const std::string& v) { return v == "1" || v == "2"; }));
}

CLI::Option* CommandLine::addNormalizePeak(double& dbfs) {
    return app_
        .add_option("--normalize-peak", dbfs, "scale each file so its peak is at DBFS (-120..0)")
        ->type_name("DBFS")
        ->check(check("takes a level in dBFS from -120 to 0", [](const std::string& v) {
            char* end = nullptr;
            const double x = std::strtod(v.c_str(), &end);
            // "-3" passes and "-3dB" fails on the end pointer; "nan" parses to NaN, which fails
            // both comparisons.
            return !v.empty() && *end == '\0' && x >= qvn_job::kMinPeakDbfs &&
                   x <= qvn_job::kMaxPeakDbfs;
        }));
}

int CommandLine::parse(int argc, const char* const* argv) {
    try {
        // In CLI11, help and version requests and extra arguments are ParseErrors, so those
        // catches must come before the generic one. app_.exit prints the help or version text and
        // returns 0.
        app_.parse(argc, argv);
        return kGoOn;
    } catch (const CLI::CallForHelp& e) {
        return app_.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app_.exit(e);
    } catch (const CLI::ExtrasError&) {
        return usageError(leftoverMessage(app_));
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }
}

}  // namespace qvn_apps
