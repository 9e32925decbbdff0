// entry_scope.cpp: one entry into code on the host thread, owning the temporaries made while it runs.
#include "host/entry_scope.h"

#include "host/array.h"
#include "host/array_registry.h"

namespace zelmar {

entryScopeC::entryScopeC() {
    auto& registry = arrayRegistryC::instance();
    parent = registry.current;
    registry.current = this;
}

entryScopeC::~entryScopeC() {
    auto& registry = arrayRegistryC::instance();
    // destroyArray takes each one off the list. Destroying one temporary never destroys another: a
    // temporary is in no container.
    while (temporaries != nullptr) destroyArray(temporaries);
    registry.current = parent;
}

bool entryScopeC::owns(const zxArray* a) const { return a->owner == ownerT::temporary && a->scope == this; }

void entryScopeC::adopt(zxArray* a) {
    a->scope = this;
    a->previousTemporary = nullptr;
    a->nextTemporary = temporaries;
    if (temporaries != nullptr) temporaries->previousTemporary = a;
    temporaries = a;
}

void entryScopeC::release(zxArray* a) {
    if (a->previousTemporary != nullptr)
        a->previousTemporary->nextTemporary = a->nextTemporary;
    else
        temporaries = a->nextTemporary;
    if (a->nextTemporary != nullptr) a->nextTemporary->previousTemporary = a->previousTemporary;
    a->previousTemporary = a->nextTemporary = nullptr;
    a->scope = nullptr;
}

void entryScopeC::handOut(zxArray* a) {
    if (!owns(a)) return;
    release(a);
    if (parent) parent->adopt(a);
}

}  // namespace zelmar
