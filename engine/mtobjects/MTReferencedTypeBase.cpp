/*
 * Defines the out-of-line counting members of both reference-counted bases, which behave alike. A
 * copy starts at zero, AddRef is relaxed, and the Release that takes the count from 1 to 0 deletes
 * the object through its virtual destructor.
 */
#include "engine/mtobjects/MTReferencedTypeBase.h"

namespace MTObjects {

MTReferencedTypeBase::MTReferencedTypeBase() : count_(0) {}
// A copy gets its own count of zero, not the source's, so the source's holders never own the copy.
MTReferencedTypeBase::MTReferencedTypeBase(const MTReferencedTypeBase&) : count_(0) {}
MTReferencedTypeBase& MTReferencedTypeBase::operator=(const MTReferencedTypeBase&) { return *this; }
MTReferencedTypeBase::~MTReferencedTypeBase() = default;

// Relaxed ordering suffices here: an increment publishes nothing, and only the final Release needs
// ordering.
void MTReferencedTypeBase::AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }

void MTReferencedTypeBase::Release() const {
    // acq_rel: every write made through other references happens before the delete.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Both overloads defer to the derived class's IsValidImpl.
bool MTReferencedTypeBase::IsValid() { return IsValidImpl(); }
bool MTReferencedTypeBase::IsValid() const { return IsValidImpl(); }

}  // namespace MTObjects

namespace mto {

MTReferencedTypeBase::MTReferencedTypeBase() : count_(0) {}
MTReferencedTypeBase::MTReferencedTypeBase(const MTReferencedTypeBase&) : count_(0) {}
MTReferencedTypeBase& MTReferencedTypeBase::operator=(const MTReferencedTypeBase&) { return *this; }
MTReferencedTypeBase::~MTReferencedTypeBase() = default;

void MTReferencedTypeBase::AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }

void MTReferencedTypeBase::Release() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool MTReferencedTypeBase::IsValid() const { return IsValidImpl(); }

}  // namespace mto
