// Single-threaded apartments. The owner thread runs the apartment's work; a
// call from another thread waits until the owner serves incoming calls and
// then runs alone inside, so the apartment's objects never see two threads at
// once. A thread that waits to enter another apartment serves its own
// meanwhile, so two apartments calling each other do not block for ever.
#include <oxrt/apartment.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <objidl.h>

#include "rt_internal.h"

namespace {

struct Apartment {
  std::mutex lock;
  std::condition_variable changed;
  bool serving = false;  // the owner lets waiting calls in
  bool guest = false;    // a call from another thread runs inside
  int waiting = 0;
  int entered = 0;    // calls let in so far
  bool gone = false;  // the owner left: calls are refused
};

void Close(const std::shared_ptr<Apartment>& apartment) {
  std::unique_lock hold(apartment->lock);
  apartment->changed.wait(hold, [&] { return !apartment->guest; });
  apartment->gone = true;
  apartment->changed.notify_all();
}

// A thread that ends without leaving its apartment still closes it, so that
// no caller waits for it for ever.
struct Membership {
  std::shared_ptr<Apartment> apartment;
  ~Membership() {
    if (apartment) Close(apartment);
  }
};
thread_local Membership t_membership;

void OpenDoor(Apartment& apartment) {
  std::lock_guard hold(apartment.lock);
  apartment.serving = true;
  apartment.changed.notify_all();
}

void CloseDoor(Apartment& apartment) {
  std::unique_lock hold(apartment.lock);
  apartment.changed.wait(hold, [&] { return !apartment.guest; });
  apartment.serving = false;
}

HRESULT CallInto(const std::shared_ptr<Apartment>& target, PFNCONTEXTCALL call, ComCallData* data) {
  const std::shared_ptr<Apartment> own = t_membership.apartment;
  if (!target || target == own) return call(data);
  if (own) OpenDoor(*own);
  HRESULT hr = RPC_E_DISCONNECTED;
  {
    std::unique_lock hold(target->lock);
    ++target->waiting;
    target->changed.notify_all();
    target->changed.wait(hold, [&] { return target->gone || (target->serving && !target->guest); });
    --target->waiting;
    if (!target->gone) {
      target->guest = true;
      ++target->entered;
      hold.unlock();
      try {
        hr = call(data);
      } catch (...) {
        hr = E_UNEXPECTED;
      }
      hold.lock();
      target->guest = false;
    }
    target->changed.notify_all();
  }
  if (own) CloseDoor(*own);
  return hr;
}

class ObjectContext : public IContextCallback {
 public:
  explicit ObjectContext(std::shared_ptr<Apartment> apartment) : m_apartment(std::move(apartment)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IContextCallback) return E_NOINTERFACE;
    *ppv = static_cast<IContextCallback*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP ContextCallback(PFNCONTEXTCALL pfnCallback, ComCallData* pParam, REFIID, int, IUnknown*) override {
    if (!pfnCallback) return E_POINTER;
    return CallInto(m_apartment, pfnCallback, pParam);
  }

 private:
  virtual ~ObjectContext() = default;
  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<Apartment> m_apartment;
};

}  // namespace

namespace oxrt {

int ServeIncomingCalls() {
  const std::shared_ptr<Apartment> own = t_membership.apartment;
  if (!own) return 0;
  std::unique_lock hold(own->lock);
  const int before = own->entered;
  own->serving = true;
  own->changed.notify_all();
  own->changed.wait(hold, [&] { return own->waiting == 0 && !own->guest; });
  own->serving = false;
  return own->entered - before;
}

namespace rt {

void JoinApartment() { t_membership.apartment = std::make_shared<Apartment>(); }

void LeaveApartment() {
  if (!t_membership.apartment) return;
  Close(t_membership.apartment);
  t_membership.apartment.reset();
}

HRESULT NewObjectContext(REFIID riid, void** ppv) {
  auto* context = new ObjectContext(t_membership.apartment);
  const HRESULT hr = context->QueryInterface(riid, ppv);
  context->Release();
  return hr;
}

}  // namespace rt
}  // namespace oxrt
