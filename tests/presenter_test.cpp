#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "display/presenter.h"
#include "display/surface.h"
#include "tests/library_hooks.h"

namespace {

// Presents seen so far when the presenter last said it had presented.
int flipsAfterPresent = 0;
void afterPresent() { flipsAfterPresent = flips; }

// One block as the presenter sees it: whether it drew a new picture, how
// many times the window system asked for the picture again since the last
// block, whether the window could be seen, and whether the block should
// present.
struct Block {
    bool drew;
    int asked;
    bool seen;
    bool presents;
};

struct Scenario {
    const char* name;
    std::vector<Block> blocks;
};

constexpr bool kSeen = true, kHidden = false;

const Scenario kScenarios[] = {
    {"a new picture, then the parameters standing",
     {{true, 0, kSeen, true}, {false, 0, kSeen, false}, {false, 0, kSeen, false}}},
    {"a new picture at every block", {{true, 0, kSeen, true}, {true, 0, kSeen, true}}},
    {"the window exposed, once or twice between two blocks",
     {{true, 0, kSeen, true}, {false, 1, kSeen, true}, {false, 0, kSeen, false}, {false, 2, kSeen, true},
      {false, 0, kSeen, false}}},
    {"new pictures while the window is minimised, shown when it is restored",
     {{true, 0, kSeen, true}, {true, 0, kHidden, false}, {false, 0, kHidden, false}, {true, 0, kHidden, false},
      {false, 0, kSeen, true}, {false, 0, kSeen, false}}},
    {"asked while minimised",
     {{true, 0, kSeen, true}, {false, 1, kHidden, false}, {false, 0, kSeen, true}, {false, 0, kSeen, false}}},
    {"never seen", {{true, 0, kHidden, false}, {false, 1, kHidden, false}, {false, 0, kHidden, false}}},
};

TEST(Presenter, PresentsOnlyWhatTheWindowWouldNotShowOtherwise) {
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, kScreenWidth, kScreenHeight, 32, 0x00FF0000,
                                                0x0000FF00, 0x000000FF, 0);
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        Presenter presenter;
        presenter.setAfterPresent(afterPresent);
        flips = flipsAfterPresent = 0;
        int presents = 0;
        for (size_t i = 0; i < scenario.blocks.size(); i++) {
            SCOPED_TRACE("block " + std::to_string(i));
            const Block& block = scenario.blocks[i];
            for (int n = 0; n < block.asked; n++) presenter.presentAgain();
            appState = block.seen ? SDL_APPACTIVE | SDL_APPINPUTFOCUS : SDL_APPINPUTFOCUS | SDL_APPMOUSEFOCUS;
            EXPECT_EQ(presenter.blockDone(surface, block.drew), block.presents);
            presents += block.presents;
            EXPECT_EQ(flips, presents);
            EXPECT_EQ(flipsAfterPresent, presents);  // told once it has presented
        }
    }
    appState.reset();
    SDL_FreeSurface(surface);
}

}  // namespace
