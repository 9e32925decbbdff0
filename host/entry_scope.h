// entry_scope.h: one entry into code on the host thread (a function call, a callback, a command),
// owning the temporaries made while it runs.
#ifndef ZELMAR_HOST_ENTRY_SCOPE_H
#define ZELMAR_HOST_ENTRY_SCOPE_H

#include "zelmar.h"

namespace zelmar {

// Created on the host thread around each entry; destroyed when the entry returns or unwinds, taking
// with it every array made meanwhile that is neither persistent, contained nor handed out.
class entryScopeC {
public:
    entryScopeC();
    ~entryScopeC();
    entryScopeC(const entryScopeC&) = delete;
    entryScopeC& operator=(const entryScopeC&) = delete;

    // Moves a temporary of this entry to the entry that called it (an output on its way back).
    void handOut(zxArray* a);
    bool owns(const zxArray* a) const;

private:
    friend class arrayRegistryC;
    // The temporaries are linked through the arrays themselves, so that making and destroying one
    // costs no allocation and no lookup.
    void adopt(zxArray* a);
    void release(zxArray* a);

    entryScopeC* parent;
    zxArray* temporaries = nullptr;
};

}  // namespace zelmar

#endif
