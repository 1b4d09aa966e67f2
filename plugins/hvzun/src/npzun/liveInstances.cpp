/*
 * Maps each live instance's address to the number of its latest registration, under one mutex.
 */
#include "npzun/liveInstances.h"

#include <map>
#include <mutex>

namespace {

struct Instances {
    std::mutex lock;
    std::map<NPP, uint64_t> live;
    // Starts at 1 because 0 means "not live".
    uint64_t nextGeneration = 1;
};

Instances& instances()
{
    static Instances* const i = new Instances;  // outlives every static user
    return *i;
}

} // namespace

uint64_t CLiveInstances::Add(NPP npp)
{
    Instances& i = instances();
    std::lock_guard<std::mutex> hold(i.lock);
    const uint64_t generation = i.nextGeneration++;
    // Adding an address again replaces its number, so the earlier registration stops counting as
    // live.
    i.live[npp] = generation;
    return generation;
}

void CLiveInstances::Remove(NPP npp)
{
    Instances& i = instances();
    std::lock_guard<std::mutex> hold(i.lock);
    i.live.erase(npp);
}

uint64_t CLiveInstances::Generation(NPP npp)
{
    Instances& i = instances();
    std::lock_guard<std::mutex> hold(i.lock);
    auto it = i.live.find(npp);
    return it == i.live.end() ? 0 : it->second;
}

bool CLiveInstances::IsLive(NPP npp, uint64_t generation)
{
    // Without the first test, 0 would match Generation's answer for an absent instance.
    return generation != 0 && Generation(npp) == generation;
}
