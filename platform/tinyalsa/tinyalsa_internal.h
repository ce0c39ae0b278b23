// The records behind tinyalsa's opaque handles, over the simulated card. Internal to the layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <tinyalsa/asoundlib.h>

#include "sim/card.h"

struct mixer;

struct mixer_ctl {
    struct mixer* owner = nullptr;
    sim::Card::CtlInfo info;
};

struct mixer {
    std::shared_ptr<sim::Card> card;
    unsigned int card_number = 0;
    int id = 0;  // names this mixer in the trace
    std::string name;
    // Filled once at open and never resized, so that handles stay valid until the close.
    std::vector<mixer_ctl> ctls;
};

struct pcm {
    std::shared_ptr<sim::Card> card;
    unsigned int card_number = 0;
    unsigned int device = 0;
    unsigned int flags = 0;
    int handle = -1;  // the card's PCM handle; -1 when the open failed
    std::string error;
};
