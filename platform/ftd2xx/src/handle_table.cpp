/*
 * Keeps open devices in a vector of slots under one mutex. Each handle is the slot's generation
 * shifted above kSlotBits, combined with the slot number plus one, so a value with zero low bits
 * names no slot. add fills the first empty slot or appends one up to kMaxSlots. lookup decodes a
 * handle and requires the slot to hold a device with the same generation, and remove takes the
 * device out.
 */
#include "handle_table.h"

#include "device.h"

namespace ftd2xx {

FT_HANDLE HandleTable::add(std::shared_ptr<Device> device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The first slot without a device is reused before the vector grows.
    std::size_t index = 0;
    while (index < slots_.size() && slots_[index].device)
        ++index;
    if (index == slots_.size()) {
        if (slots_.size() == kMaxSlots)
            return nullptr;
        slots_.emplace_back();
    }
    // The generation counter is process-wide: a reused slot never gives back
    // a handle value that was handed out before.
    const uint64_t generation = nextGeneration_++ & (UINTPTR_MAX >> kSlotBits);
    slots_[index] = Slot{generation, std::move(device)};
    // The generation is masked to fit above the slot bits: generation 5 in index 2 gives (5 <<
    // kSlotBits) | 3.
    const uintptr_t value = static_cast<uintptr_t>(generation) << kSlotBits | (index + 1);
    return reinterpret_cast<FT_HANDLE>(value);
}

const HandleTable::Slot *HandleTable::lookup(FT_HANDLE handle) const
{
    const auto value = reinterpret_cast<uintptr_t>(handle);
    // The low kSlotBits bits are the slot number, and 0 (a null handle, for one) is rejected
    // below.
    const std::size_t number = value & ((uintptr_t{1} << kSlotBits) - 1);
    const uint64_t generation = value >> kSlotBits;
    if (number == 0 || number > slots_.size())
        return nullptr;
    const Slot &slot = slots_[number - 1];
    if (!slot.device || slot.generation != generation)
        return nullptr;
    return &slot;
}

std::shared_ptr<Device> HandleTable::find(FT_HANDLE handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot *slot = lookup(handle);
    return slot ? slot->device : nullptr;
}

std::shared_ptr<Device> HandleTable::remove(FT_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot *slot = lookup(handle);
    if (!slot)
        return nullptr;
    auto &s = slots_[static_cast<std::size_t>(slot - slots_.data())];
    // The emptied slot makes lookup refuse the old handle; add later writes a fresh generation
    // over it.
    s.generation = 0;
    return std::move(s.device);
}

bool HandleTable::holdsIdentity(const std::string &identity) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &slot : slots_) {
        if (slot.device && slot.device->identity() == identity)
            return true;
    }
    return false;
}

FT_HANDLE HandleTable::handleOfIdentity(const std::string &identity) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot &slot = slots_[i];
        if (!slot.device || slot.device->identity() != identity)
            continue;
        // Rebuilds the same value add returned for this slot.
        const uintptr_t value = static_cast<uintptr_t>(slot.generation) << kSlotBits | (i + 1);
        return reinterpret_cast<FT_HANDLE>(value);
    }
    return nullptr;
}

HandleTable &handleTable()
{
    // Never destroyed, so calls made during exit still find a live table.
    static HandleTable *table = new HandleTable;
    return *table;
}

}  // namespace ftd2xx
