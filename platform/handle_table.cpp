// The process-wide handle table: sharded maps from never-reused handle values to objects.
#include "platform/handle_table.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace win32 {

namespace {

// Connection threads look their sockets up on every send and receive; the shards keep them from
// queueing behind one another's look-ups. No lock is ever held across a blocking call.
constexpr std::size_t shardCount = 16;

struct shard {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<kernelObjectC>> objects;
};

struct table {
    shard shards[shardCount];
    // Values are multiples of 4, as Windows hands them out, starting well away from 0 and from small
    // numbers that look like descriptors; 64 bits never run out, so no value is ever given twice.
    std::atomic<std::uintptr_t> next{0x400};
};

// Built on first use and never destroyed: static objects of the module create events and close
// handles while being built and torn down, in an order no file controls.
table& theTable() {
    static table* t = new table;
    return *t;
}

shard& shardOf(std::uintptr_t value) { return theTable().shards[(value >> 2) % shardCount]; }

}  // namespace

HANDLE handleTableC::insert(std::shared_ptr<kernelObjectC> object) {
    std::uintptr_t value = theTable().next.fetch_add(4, std::memory_order_relaxed);
    shard& s = shardOf(value);
    std::lock_guard<std::mutex> guard(s.lock);
    s.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<kernelObjectC> handleTableC::find(HANDLE handle) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    shard& s = shardOf(value);
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.objects.find(value);
    return it == s.objects.end() ? nullptr : it->second;
}

std::shared_ptr<kernelObjectC> handleTableC::remove(HANDLE handle) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    shard& s = shardOf(value);
    std::shared_ptr<kernelObjectC> object;
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.objects.find(value);
    if (it == s.objects.end()) return nullptr;
    object = std::move(it->second);
    s.objects.erase(it);
    return object;
}

bool handleTableC::visit(HANDLE handle, visitor f, void* context) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    shard& s = shardOf(value);
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.objects.find(value);
    if (it == s.objects.end()) return false;
    f(it->second, context);
    return true;
}

}  // namespace win32
