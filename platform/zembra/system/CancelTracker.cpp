// CancelTracker and StepProgressor.
#include "classes.h"

// Holds a cancel flag that running work polls, and a position kept inside a numeric range. Cancel
// stops nothing itself: it sets the flag that Continue reports until Reset clears it. The
// tracker's flags and interval are atomics and its progressor pointer sits behind a lock, while
// the step progressor uses neither for its fields. Its range and position setters pass through
// Clamp, so the position stays between minimum and maximum.
HRESULT CoCancelTracker::Cancel() {
  m_cancelled.store(true);
  return S_OK;
}

HRESULT CoCancelTracker::Reset() {
  m_cancelled.store(false);
  return S_OK;
}

HRESULT CoCancelTracker::Continue(VARIANT_BOOL* keepGoing) {
  if (keepGoing == nullptr) return E_POINTER;
  *keepGoing = m_cancelled.load() ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

HRESULT CoCancelTracker::get_CheckTime(LONG* interval) {
  if (interval == nullptr) return E_POINTER;
  *interval = m_checkTime.load();
  return S_OK;
}

HRESULT CoCancelTracker::put_CheckTime(LONG interval) {
  if (interval < 0) return E_INVALIDARG;
  m_checkTime.store(interval);
  return S_OK;
}

HRESULT CoCancelTracker::get_Progressor(IProgressor** Progressor) {
  if (Progressor == nullptr) return E_POINTER;
  // Held while the pointer is copied out, so putref_Progressor on another thread can't replace it
  // midway.
  CComCritSecLock<CComAutoCriticalSection> lock(m_cs);
  return vesksys::CopyOut(m_progressor.p, Progressor);
}

HRESULT CoCancelTracker::putref_Progressor(IProgressor* Progressor) {
  CComCritSecLock<CComAutoCriticalSection> lock(m_cs);
  m_progressor = Progressor;
  return S_OK;
}

HRESULT CoCancelTracker::get_CancelOnClick(VARIANT_BOOL* cancel) {
  if (cancel == nullptr) return E_POINTER;
  *cancel = m_cancelOnClick.load() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CoCancelTracker::put_CancelOnClick(VARIANT_BOOL cancel) {
  // Any nonzero value counts as true, so a caller passing 1 reads back VARIANT_TRUE.
  m_cancelOnClick.store(cancel != VARIANT_FALSE);
  return S_OK;
}

HRESULT CoCancelTracker::get_CancelOnKeyPress(VARIANT_BOOL* cancel) {
  if (cancel == nullptr) return E_POINTER;
  *cancel = m_cancelOnKeyPress.load() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CoCancelTracker::put_CancelOnKeyPress(VARIANT_BOOL cancel) {
  m_cancelOnKeyPress.store(cancel != VARIANT_FALSE);
  return S_OK;
}

// ---------------------------------------------------------------------------

LONG CoStepProgressor::Clamp(long long p) const {
  // The argument is 64-bit so that a sum beyond LONG arrives intact and is cut to the nearer
  // bound.
  if (p < m_min) return m_min;
  if (p > m_max) return m_max;
  return LONG(p);
}

HRESULT CoStepProgressor::get_Message(BSTR* Message) { return vesksys::CopyOut(m_message, Message); }

HRESULT CoStepProgressor::put_Message(BSTR Message) {
  m_message = vesksys::FromBSTR(Message);
  return S_OK;
}

HRESULT CoStepProgressor::Show() {
  m_visible = true;
  return S_OK;
}

HRESULT CoStepProgressor::Hide() {
  m_visible = false;
  return S_OK;
}

HRESULT CoStepProgressor::Step() {
  // Widened before adding: 2147483647 plus a step of 1 would overflow a LONG. The step may be
  // negative, which moves backwards.
  m_pos = Clamp(static_cast<long long>(m_pos) + m_step);
  return S_OK;
}

HRESULT CoStepProgressor::get_MinRange(LONG* MinRange) { return vesksys::ValueOut(m_min, MinRange); }

HRESULT CoStepProgressor::put_MinRange(LONG MinRange) {
  m_min = MinRange;
  // A minimum above the maximum drags the maximum along instead of failing: 0..100 given a minimum
  // of 150 becomes 150..150, and the position follows to 150.
  if (m_max < m_min) m_max = m_min;
  m_pos = Clamp(m_pos);
  return S_OK;
}

HRESULT CoStepProgressor::get_MaxRange(LONG* MaxRange) { return vesksys::ValueOut(m_max, MaxRange); }

HRESULT CoStepProgressor::put_MaxRange(LONG MaxRange) {
  m_max = MaxRange;
  if (m_min > m_max) m_min = m_max;
  m_pos = Clamp(m_pos);
  return S_OK;
}

HRESULT CoStepProgressor::get_StepValue(LONG* StepValue) { return vesksys::ValueOut(m_step, StepValue); }

HRESULT CoStepProgressor::put_StepValue(LONG StepValue) {
  m_step = StepValue;
  return S_OK;
}

HRESULT CoStepProgressor::get_Position(LONG* Position) { return vesksys::ValueOut(m_pos, Position); }

HRESULT CoStepProgressor::put_Position(LONG Position) {
  m_pos = Clamp(Position);
  return S_OK;
}

HRESULT CoStepProgressor::OffsetPosition(LONG delta, LONG* oldPosition) {
  // Optional output, taken before the move. At 95 in 0..100, a delta of 10 hands back 95 and stops
  // at 100, so the real movement can be smaller than delta.
  if (oldPosition) *oldPosition = m_pos;
  m_pos = Clamp(static_cast<long long>(m_pos) + delta);
  return S_OK;
}
