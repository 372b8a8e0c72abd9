#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/control_keys.h"
#include "app/shared_objects.h"
#include "display/surface.h"
#include "synth/oscillator.h"
#include "synth/stream_fill.h"
#include "synth/stream_format.h"
#include "synth/waveform_plot.h"
#include "tests/library_hooks.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr int kBlock = streamBlockBytes;
constexpr int kFrames = kBlock / kBytesPerFrame;
constexpr int kPlotSteps = 63969;

using Change = void (*)(Oscillator& carrier, Oscillator& modulator);

// A key pressed (with its printed lines) or a parameter set directly, in the
// middle of the given step of a call: steps 0 to frames - 1 make the sound,
// the plot's follow. Step -1 is before the call.
struct Event {
    int step;
    char key;
    Change change = nullptr;
};

struct Call {
    int lengthBytes;
    std::vector<Event> events;
    bool reusesPicture;  // what the kept picture should spare
};

struct Scenario {
    const char* name;
    std::vector<Call> calls;
};

// Everything a call leaves that can be seen.
struct Seen {
    std::vector<unsigned char> block;
    std::vector<unsigned char> picture;
    std::array<std::uint32_t, 16> fields;  // both oscillators, bit for bit
    long sines;
    int eventsMissed;
    bool drew;
};

// How a call draws the picture: every point plotted over a cleared surface,
// the kept picture drawn over a cleared surface, or the kept picture brought
// onto the surface only when it is not there already, as the stream
// callback does.
enum class Path { plotted, kept, updated };

std::array<std::uint32_t, 8> fieldsOf(const Oscillator& o) {
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    return {bits(o.value),    bits(o.phase),        bits(o.phaseOffset), bits(o.ampl.load()),
            bits(o.freq.load()), bits(o.aPhaseOffset), bits(o.aAmpl.load()), bits(o.aFreq.load())};
}

void apply(const Event& event, Oscillator& carrier, Oscillator& modulator) {
    if (event.change) {
        event.change(carrier, modulator);
    } else {
        handleControlKey(event.key, carrier, modulator);
    }
}

// Runs the calls from the start values along the path, and returns what
// each call left and what was printed.
std::pair<std::vector<Seen>, std::string> run(const Scenario& scenario, Path path) {
    Oscillator carrier(1.0f, 440.0f), modulator(1.0f, 1.0f);
    auto keptPlot = std::make_unique<KeptPlot>();
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, kScreenWidth, kScreenHeight, 32,
                                                0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    std::vector<Seen> seen;
    CaptureStdout();
    for (const Call& call : scenario.calls) {
        Seen now{std::vector<unsigned char>(kBlock + 8, 0x5A), {}, {}, 0, 0, true};
        int fired = 0;
        const auto fire = [&](int step) {
            for (const Event& event : call.events) {
                if (event.step != step) continue;
                apply(event, carrier, modulator);
                fired++;
            }
        };
        fire(-1);
        beforeSine = [&] {
            const long sine = now.sines++;
            if (sine % 2 == 0) fire(static_cast<int>(sine / 2));  // the modulator's
        };
        if (path != Path::updated) clearSurface(surface);
        synthesiseBlock(carrier, modulator, now.block.data(), call.lengthBytes);
        switch (path) {
            case Path::plotted: plotWaveforms(carrier, modulator, surface); break;
            case Path::kept: keptPlot->draw(carrier, modulator, surface); break;
            case Path::updated: now.drew = keptPlot->update(carrier, modulator, surface); break;
        }
        beforeSine = nullptr;

        const auto* pixels = static_cast<const unsigned char*>(surface->pixels);
        now.picture.assign(pixels, pixels + surface->pitch * surface->h);
        const auto c = fieldsOf(carrier), m = fieldsOf(modulator);
        std::copy(c.begin(), c.end(), now.fields.begin());
        std::copy(m.begin(), m.end(), now.fields.begin() + 8);
        now.eventsMissed = static_cast<int>(call.events.size()) - fired;
        seen.push_back(std::move(now));
    }
    std::string printed = GetCapturedStdout();
    SDL_FreeSurface(surface);
    return {std::move(seen), std::move(printed)};
}

// Keys a and q, and z and s, undo each other exactly from the start values.
const Scenario kScenarios[] = {
    {"parameters standing",
     {{kBlock, {}, false}, {kBlock, {}, true}, {kBlock, {}, true}}},
    {"a key between blocks",
     {{kBlock, {}, false}, {kBlock, {{-1, 'z'}}, false}, {kBlock, {}, true}}},
    {"a key that changes nothing",
     {{kBlock, {}, false}, {kBlock, {{-1, 'x'}, {100, 'x'}}, true}}},
    {"a key in the middle of the sound",
     {{kBlock, {}, false}, {kBlock, {{5000, 'e'}}, false}, {kBlock, {}, true}}},
    {"a key in the middle of the picture",
     {{kBlock, {{kFrames + 30000, 'r'}}, false}, {kBlock, {}, false}, {kBlock, {}, true}}},
    {"a key and its opposite within one picture",
     {{kBlock, {}, false},
      {kBlock, {{100, 'z'}, {kFrames + 20000, 'a'}, {kFrames + 40000, 'q'}}, false},
      {kBlock, {}, false},
      {kBlock, {}, true}}},
    {"a key undone before the picture",
     {{kBlock, {}, false}, {kBlock, {{100, 'z'}, {200, 's'}}, true}, {kBlock, {}, true}}},
    {"keys at the edges of the sound and of the picture",
     {{kBlock, {{kFrames - 1, 'd'}}, false},
      {kBlock, {{100, 'z'}, {kFrames, 'a'}}, false},
      {kBlock, {}, false},
      {kBlock, {{0, 's'}, {kFrames + kPlotSteps - 1, 'f'}}, false},
      {kBlock, {}, false},
      {kBlock, {}, true}}},
    {"blocks of other lengths",
     {{0, {}, false},
      {kBlock + 2, {}, true},
      {6, {{0, 'z'}, {1, 'a'}}, false},  // one frame: step 1 is the picture's first
      {6, {}, false},
      {0, {}, true}}},
    {"signed zeros and NaN",
     {{kBlock, {{-1, 0, [](Oscillator& c, Oscillator&) { c.ampl = 0.0f; }}}, false},
      {kBlock, {{-1, 0, [](Oscillator& c, Oscillator&) { c.ampl = -0.0f; }}}, false},
      {kBlock, {}, true},
      {kBlock, {{-1, 0, [](Oscillator&, Oscillator& m) { m.freq = std::nanf(""); }}}, false},
      {kBlock, {}, true}}},
};

TEST(KeptPicture, DrawsAndLeavesWhatPlottingEveryPointDoes) {
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        const auto [plotted, plottedPrinted] = run(scenario, Path::plotted);
        for (const Path path : {Path::kept, Path::updated}) {
            SCOPED_TRACE(path == Path::kept ? "kept" : "updated");
            const auto [seen, printed] = run(scenario, path);
            EXPECT_EQ(printed, plottedPrinted);
            for (size_t i = 0; i < scenario.calls.size(); i++) {
                SCOPED_TRACE("call " + std::to_string(i));
                const Call& call = scenario.calls[i];
                ASSERT_EQ(seen[i].eventsMissed, 0);
                ASSERT_EQ(plotted[i].eventsMissed, 0);
                EXPECT_TRUE(seen[i].block == plotted[i].block);
                EXPECT_TRUE(seen[i].picture == plotted[i].picture);
                EXPECT_EQ(seen[i].fields, plotted[i].fields);
                // Two sines a step: the block's steps, and the picture's unless kept.
                const long frames = call.lengthBytes / kBytesPerFrame;
                EXPECT_EQ(seen[i].sines, 2 * (frames + (call.reusesPicture ? 0 : kPlotSteps)));
                // What the surface holds already is not drawn again.
                if (path == Path::updated) {
                    EXPECT_EQ(seen[i].drew, !call.reusesPicture);
                }
            }
        }
    }
}

TEST(KeptPicture, DrawnOverAPictureThatCouldNotBeCleared) {
    // Every path draws the new picture's points over the old one. The
    // stream callback's draws it again, over black, at the next call.
    const auto draw = [](Path path, const std::vector<float>& modulatorFreqs, bool failSecondClear) {
        Oscillator carrier(1.0f, 440.0f), modulator(1.0f, 1.0f);
        auto keptPlot = std::make_unique<KeptPlot>();
        SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, kScreenWidth, kScreenHeight, 32,
                                                    0x00FF0000, 0x0000FF00, 0x000000FF, 0);
        std::vector<unsigned char> block(kBlock);
        bool drew = true;
        for (size_t i = 0; i < modulatorFreqs.size(); i++) {
            modulator.freq = modulatorFreqs[i];
            failNextLock = failSecondClear && i == 1;
            if (path != Path::updated) clearSurface(surface);
            synthesiseBlock(carrier, modulator, block.data(), kBlock);
            switch (path) {
                case Path::plotted: plotWaveforms(carrier, modulator, surface); break;
                case Path::kept: keptPlot->draw(carrier, modulator, surface); break;
                case Path::updated: drew = keptPlot->update(carrier, modulator, surface); break;
            }
        }
        const auto* pixels = static_cast<const unsigned char*>(surface->pixels);
        std::vector<unsigned char> picture(pixels, pixels + surface->pitch * surface->h);
        SDL_FreeSurface(surface);
        return std::make_pair(picture, drew);
    };
    const auto overTheOld = draw(Path::plotted, {1.0f, 3.0f}, true).first;
    EXPECT_TRUE(draw(Path::kept, {1.0f, 3.0f}, true).first == overTheOld);
    EXPECT_TRUE(draw(Path::updated, {1.0f, 3.0f}, true).first == overTheOld);

    const auto [again, drewAgain] = draw(Path::updated, {1.0f, 3.0f, 3.0f}, true);
    EXPECT_TRUE(drewAgain);
    EXPECT_TRUE(again == draw(Path::plotted, {3.0f}, false).first);
}

}  // namespace
