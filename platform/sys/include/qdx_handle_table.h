// qdx_handle_table.h - open objects by handle, for both libraries (the
// link's qdx_device handles and the D2XX layer's FT_HANDLEs).
//
// A handle is a token, not a pointer: the slot number plus one in its low
// kSlotBits bits (so no handle is null) and a generation in the rest, packed
// into the pointer value. A closed, stale or made-up handle is found out by
// looking it up and is never dereferenced. The generation counter is
// process-wide: a reused slot never gives back a value handed out before,
// as long as the library stays loaded.
//
// Thread-safe: every call takes the table's mutex. An object found stays
// alive while the caller holds its shared_ptr, even when another thread
// removes the handle meanwhile. The table never touches the objects (beyond
// what a predicate given to findIf does), so the fork rules are the
// objects' own.
#ifndef QDX_HANDLE_TABLE_H
#define QDX_HANDLE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qdxsys {

// Object: what a handle stands for; Handle: the pointer type handed out.
template <class Object, class Handle> class HandleTable {
public:
    static constexpr unsigned kSlotBits = 16;
    static constexpr std::size_t kMaxSlots = (std::size_t{1} << kSlotBits) - 1;

    // A new handle for object, never equal to an earlier one; null when the
    // table is full.
    Handle add(std::shared_ptr<Object> object)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t index = 0;
        while (index < slots_.size() && slots_[index].object)
            ++index;
        if (index == slots_.size()) {
            if (slots_.size() == kMaxSlots)
                return nullptr;
            slots_.emplace_back();
        }
        const uint64_t generation = nextGeneration_++ & (UINTPTR_MAX >> kSlotBits);
        slots_[index] = Slot{generation, std::move(object)};
        return token(index);
    }

    // The object of an open handle, or null.
    std::shared_ptr<Object> find(Handle handle) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Slot *slot = lookup(handle);
        return slot != nullptr ? slot->object : nullptr;
    }

    // Removes the handle and hands its object to the caller, or null.
    std::shared_ptr<Object> remove(Handle handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot *slot = const_cast<Slot *>(lookup(handle));
        if (slot == nullptr)
            return nullptr;
        slot->generation = 0;
        return std::move(slot->object);
    }

    // The handle of the first open object for which match(const Object &)
    // is true, or null. match runs with the table's mutex held.
    template <class Match> Handle findIf(Match match) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].object && match(*slots_[i].object))
                return token(i);
        }
        return nullptr;
    }

private:
    struct Slot {
        uint64_t generation = 0;
        std::shared_ptr<Object> object;
    };

    // mutex_ held.
    Handle token(std::size_t index) const
    {
        const uintptr_t value =
            static_cast<uintptr_t>(slots_[index].generation) << kSlotBits | (index + 1);
        return reinterpret_cast<Handle>(value);
    }

    // The slot of a live handle, or null; mutex_ held.
    const Slot *lookup(Handle handle) const
    {
        const auto value = reinterpret_cast<uintptr_t>(handle);
        const std::size_t number = value & ((uintptr_t{1} << kSlotBits) - 1);
        const uint64_t generation = value >> kSlotBits;
        if (number == 0 || number > slots_.size())
            return nullptr;
        const Slot &slot = slots_[number - 1];
        if (!slot.object || slot.generation != generation)
            return nullptr;
        return &slot;
    }

    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    uint64_t nextGeneration_ = 1;
};

}  // namespace qdxsys

#endif
