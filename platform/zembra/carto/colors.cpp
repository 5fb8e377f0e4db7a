// Colours and colour ramps.
#include "colors.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Computes colours and builds ramps of them. A ramp's CreateRamp turns its settings into a list of
// packed LONG colours, working in HSV or CIE Lab through the helpers here and packing each result
// again. Readers get those colours through an enumerator that makes a colour object per step, and
// RampColors drains such an enumerator back into a list. A multi-part ramp holds other ramps and
// joins their colours in order. Assign reads its source through public interfaces, and Clone and
// most of the equality tests rest on it. Settings must be in place before CreateRamp, since the
// setters here leave the built colours alone.
struct Rgb {
  double r, g, b;  // 0..1
};

// Red sits in the low byte, so 0x0000FF gives r = 1 and g = b = 0.
Rgb FromValue(LONG v) { return {(v & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0}; }

// Clamps each channel before rounding, so a value slightly outside 0..1 cannot spill into the
// neighbouring byte. For example 0.5 becomes 127.5 and is stored as 128, while 1.02 is stored as
// 255.
LONG ToValue(const Rgb& c) {
  auto q = [](double x) { return LONG(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
  return q(c.r) | (q(c.g) << 8) | (q(c.b) << 16);
}

// h in degrees, s and v 0..1.
Rgb FromHsv(double h, double s, double v) {
  // Callers may pass hues outside one turn: 420 becomes 60, and -30 stays -30 after fmod, then
  // becomes 330 on the next line.
  h = std::fmod(h, 360.0);
  if (h < 0) h += 360.0;
  double c = v * s;
  // x is the second strongest channel, rising and falling across each 60 degree sector. At h = 90
  // with s = v = 1, h / 60 is 1.5, so x = 0.5 and sector 1 gives (0.5, 1, 0).
  double x = c * (1 - std::fabs(std::fmod(h / 60.0, 2.0) - 1));
  double m = v - c;
  double r = 0, g = 0, b = 0;
  int sector = int(h / 60.0);
  switch (sector) {
    case 0:
      r = c;
      g = x;
      break;
    case 1:
      r = x;
      g = c;
      break;
    case 2:
      g = c;
      b = x;
      break;
    case 3:
      g = x;
      b = c;
      break;
    case 4:
      r = x;
      b = c;
      break;
    // Takes sector 5, and also 6, which can arise when adding 360 to a tiny negative hue rounds to
    // exactly 360; x is then 0 and the result is the same as for hue 0.
    default:
      r = c;
      b = x;
      break;
  }
  return {r + m, g + m, b + m};
}

// Inverse of FromHsv. The hue is measured from whichever channel is largest: red at 0, green at
// 120, blue at 240 degrees.
void ToHsv(const Rgb& c, double* h, double* s, double* v) {
  double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  double d = mx - mn;
  *v = mx;
  *s = mx > 0 ? d / mx : 0;
  // A grey has no hue; 0 is used, which also avoids dividing by zero below.
  if (d <= 0) {
    *h = 0;
  } else if (mx == c.r) {
    *h = 60.0 * std::fmod((c.g - c.b) / d, 6.0);
  } else if (mx == c.g) {
    *h = 60.0 * ((c.b - c.r) / d + 2);
  } else {
    *h = 60.0 * ((c.r - c.g) / d + 4);
  }
  // Only the red branch can go negative, when blue exceeds green: (1, 0, 1) gives -60, which
  // becomes 300.
  if (*h < 0) *h += 360.0;
}

// sRGB (D65) and CIE L*a*b*.
double Linear(double u) { return u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4); }
// Inverse of Linear: a straight segment near black and a power curve above it.
double Gamma(double u) { return u <= 0.0031308 ? 12.92 * u : 1.055 * std::pow(u, 1 / 2.4) - 0.055; }
// The D65 white point. Dividing by it in ToLab makes white come out at L = 100 with a and b close
// to 0, and FromLab must multiply by the same values.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;
// Cube root with a straight line near zero, where the root's slope would grow without bound.
// LabFInv tests f cubed against the same limit so that both functions switch pieces at the same
// point.
double LabF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116; }
double LabFInv(double f) { return f * f * f > 216.0 / 24389.0 ? f * f * f : (116 * f - 16) / (24389.0 / 27.0); }

void ToLab(const Rgb& c, double lab[3]) {
  double r = Linear(c.r), g = Linear(c.g), b = Linear(c.b);
  double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  double fx = LabF(x / kXn), fy = LabF(y / kYn), fz = LabF(z / kZn);
  lab[0] = 116 * fy - 16;
  lab[1] = 500 * (fx - fy);
  lab[2] = 200 * (fy - fz);
}

// Undoes ToLab step by step, with the inverse matrix. A point between two sRGB colours in Lab may
// lie outside what sRGB can show, so each linear channel is clipped to 0..1 before the gamma
// curve.
Rgb FromLab(const double lab[3]) {
  double fy = (lab[0] + 16) / 116, fx = fy + lab[1] / 500, fz = fy - lab[2] / 200;
  double x = kXn * LabFInv(fx), y = kYn * LabFInv(fy), z = kZn * LabFInv(fz);
  double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return {Gamma(std::clamp(r, 0.0, 1.0)), Gamma(std::clamp(g, 0.0, 1.0)), Gamma(std::clamp(b, 0.0, 1.0))};
}

template <class C>
HRESULT NewObject(CComObject<C>** out) {
  return CComObject<C>::CreateInstance(out);
}

// Makes a new object of the same class and fills it through its own Assign, so a setting that
// Assign does not carry over is also absent from clones.
template <class C>
HRESULT CloneOf(C* self, IClone** clone) {
  if (clone == nullptr) return E_POINTER;
  *clone = nullptr;
  CComObject<C>* p = nullptr;
  HRESULT hr = NewObject(&p);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with a reference count of zero. This takes the first
  // reference, so the object is freed if Assign fails and handed to the caller by Detach
  // otherwise.
  CComPtr<IClone> hold(static_cast<IClone*>(p));
  hr = p->Assign(static_cast<IClone*>(self));
  if (FAILED(hr)) return hr;
  *clone = hold.Detach();
  return S_OK;
}

// COM promises a stable pointer only for IUnknown, so both sides are asked for that before
// comparing; two different interface pointers may still belong to one object. A null `other` gives
// false.
HRESULT Identical(IUnknown* self, IClone* other, VARIANT_BOOL* identical) {
  if (identical == nullptr) return E_POINTER;
  CComPtr<IUnknown> a, b;
  self->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  if (other) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  *identical = (a && a == b) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace

namespace vcarto {

// Reads the colours a ramp has already built; it does not call CreateRamp. A null ramp or a failed
// get_Colors gives an empty list, and the first result other than S_OK ends the loop.
std::vector<LONG> RampColors(IColorRamp* r) {
  std::vector<LONG> out;
  if (!r) return out;
  CComPtr<IEnumColors> e;
  if (FAILED(r->get_Colors(&e)) || !e) return out;
  for (;;) {
    CComPtr<IColor> c;
    if (e->Next(&c) != S_OK || !c) break;
    out.push_back(ColorValue(c));
  }
  return out;
}

// Gives null when the ramp is null, does not offer IClone or fails to clone, so callers must test
// the result.
CComPtr<IColorRamp> CopyRamp(IColorRamp* r) {
  CComPtr<IColorRamp> out;
  CComQIPtr<IClone> c(r);
  CComPtr<IClone> dup;
  if (c && SUCCEEDED(c->Clone(&dup)) && dup) dup->QueryInterface(IID_IColorRamp, reinterpret_cast<void**>(&out));
  return out;
}

}  // namespace vcarto

// ---------------------------------------------------------------------------
// RgbColor

STDMETHODIMP CoRgbColor::get_RGB(LONG* RGB) { return vcarto::ValueOut(m_rgb, RGB); }

STDMETHODIMP CoRgbColor::put_RGB(LONG RGB) {
  // Only the three colour bytes count; the high byte is dropped.
  m_rgb = RGB & 0xFFFFFF;
  return S_OK;
}

STDMETHODIMP CoRgbColor::get_Transparency(BYTE* Transparency) { return vcarto::ValueOut(m_transparency, Transparency); }

STDMETHODIMP CoRgbColor::put_Transparency(BYTE Transparency) {
  m_transparency = Transparency;
  return S_OK;
}

STDMETHODIMP CoRgbColor::get_NullColor(VARIANT_BOOL* NullColor) {
  return vcarto::ValueOut(VARIANT_BOOL(m_null ? VARIANT_TRUE : VARIANT_FALSE), NullColor);
}

STDMETHODIMP CoRgbColor::put_NullColor(VARIANT_BOOL NullColor) {
  m_null = NullColor != VARIANT_FALSE;
  return S_OK;
}

// Replaces one byte and keeps the other two. With m_rgb = 0x112233, shift 8 and v = 0x44, the byte
// 0x22 is cleared and the result is 0x114433. The range check comes first because a larger v would
// run into the next component.
HRESULT CoRgbColor::PutComponent(int shift, LONG v) {
  if (v < 0 || v > 255) {
    return vcarto::ReportError(CLSID_RgbColor, L"A colour component must lie between 0 and 255.", E_INVALIDARG);
  }
  m_rgb = (m_rgb & ~(LONG(0xFF) << shift)) | (v << shift);
  return S_OK;
}

STDMETHODIMP CoRgbColor::get_Red(LONG* Red) { return vcarto::ValueOut(m_rgb & 0xFF, Red); }
STDMETHODIMP CoRgbColor::put_Red(LONG Red) { return PutComponent(0, Red); }
STDMETHODIMP CoRgbColor::get_Green(LONG* Green) { return vcarto::ValueOut((m_rgb >> 8) & 0xFF, Green); }
STDMETHODIMP CoRgbColor::put_Green(LONG Green) { return PutComponent(8, Green); }
STDMETHODIMP CoRgbColor::get_Blue(LONG* Blue) { return vcarto::ValueOut((m_rgb >> 16) & 0xFF, Blue); }
STDMETHODIMP CoRgbColor::put_Blue(LONG Blue) { return PutComponent(16, Blue); }

STDMETHODIMP CoRgbColor::Clone(IClone** Clone) { return CloneOf(this, Clone); }

STDMETHODIMP CoRgbColor::Assign(IClone* src) {
  CComQIPtr<IColor> c(src);
  // A null source or one of another kind leaves this object unchanged. S_FALSE is a success code,
  // so FAILED() does not catch it.
  if (!c) return S_FALSE;
  c->get_RGB(&m_rgb);
  c->get_Transparency(&m_transparency);
  m_null = vcarto::ColorIsNull(c);
  return S_OK;
}

// Stricter than Assign: the other object must offer IRgbColor, not just IColor. Value,
// transparency and null flag must all match.
STDMETHODIMP CoRgbColor::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  CComQIPtr<IRgbColor> c(other);
  *equal = VARIANT_FALSE;
  if (!c) return S_OK;
  LONG v = 0;
  BYTE t = 0;
  c->get_RGB(&v);
  c->get_Transparency(&t);
  if (v == m_rgb && t == m_transparency && vcarto::ColorIsNull(c) == m_null) *equal = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CoRgbColor::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return Identical(static_cast<IRgbColor*>(this), other, identical);
}

// ---------------------------------------------------------------------------
// Colour enumeration

STDMETHODIMP CoEnumColors::Next(IColor** Color) {
  if (Color == nullptr) return E_POINTER;
  *Color = nullptr;
  // S_FALSE with a null colour marks the end; RampColors relies on it to stop.
  if (m_next >= m_colors.size()) return S_FALSE;
  return vcarto::NewRgbColor(m_colors[m_next++], Color);
}

STDMETHODIMP CoEnumColors::Reset() {
  m_next = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// RandomColorRamp

STDMETHODIMP CoRandomColorRamp::CreateRamp(VARIANT_BOOL* ok) {
  if (ok == nullptr) return E_POINTER;
  // Cleared before the checks, so refused settings leave an empty ramp and not the previous
  // colours. The refusal is told through `ok`, while the call itself returns S_OK.
  m_colors.clear();
  if (m_size <= 0 || m_size > vcarto::kMaxRampSize || m_minValue > m_maxValue || m_minSat > m_maxSat) {
    *ok = VARIANT_FALSE;
    return S_OK;
  }
  // With UseSeed set, the same settings and seed give the same colours again; otherwise each call
  // starts from a fresh random seed.
  std::mt19937 gen(m_useSeed ? uint32_t(m_seed) : std::random_device{}());
  // The hue range may wrap past 360 (start 300, end 60).
  double span = m_endHue >= m_startHue ? double(m_endHue - m_startHue) : double(m_endHue + 360 - m_startHue);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (LONG i = 0; i < m_size; ++i) {
    // With start 300 and end 60 the span is 120, so a draw of 0.75 gives 390, which FromHsv wraps
    // to 30. The draws are taken in the order hue, value, saturation; changing that order would
    // change the colours every seed produces.
    double h = m_startHue + unit(gen) * span;
    double v = (m_minValue + unit(gen) * (m_maxValue - m_minValue)) / 100.0;
    double s = (m_minSat + unit(gen) * (m_maxSat - m_minSat)) / 100.0;
    m_colors.push_back(ToValue(FromHsv(h, s, v)));
  }
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CoRandomColorRamp::Clone(IClone** Clone) { return CloneOf(this, Clone); }

STDMETHODIMP CoRandomColorRamp::Assign(IClone* src) {
  CComQIPtr<IRandomColorRamp> r(src);
  if (!r) return S_FALSE;
  CComBSTR name;
  r->get_Name(&name);
  m_name = vcarto::FromBSTR(name);
  r->get_Size(&m_size);
  r->get_StartHue(&m_startHue);
  r->get_EndHue(&m_endHue);
  r->get_MinValue(&m_minValue);
  r->get_MaxValue(&m_maxValue);
  r->get_MinSaturation(&m_minSat);
  r->get_MaxSaturation(&m_maxSat);
  r->get_Seed(&m_seed);
  r->get_UseSeed(&m_useSeed);
  // Copies the built colours and does not build them anew: without a fixed seed, CreateRamp would
  // give the copy different ones.
  m_colors = vcarto::RampColors(r);
  return S_OK;
}

STDMETHODIMP CoRandomColorRamp::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComQIPtr<IRandomColorRamp> r(other);
  if (!r) return S_OK;
  // The other ramp may be any implementation of the interface, so it is first read into a scratch
  // object of this class, whose fields can be compared directly. `hold` frees the scratch object
  // on return.
  CComObject<CoRandomColorRamp>* p = nullptr;
  if (FAILED(CComObject<CoRandomColorRamp>::CreateInstance(&p))) return E_OUTOFMEMORY;
  CComPtr<IClone> hold(static_cast<IClone*>(p));
  p->Assign(other);
  if (p->m_name == m_name && p->m_size == m_size && p->m_startHue == m_startHue && p->m_endHue == m_endHue &&
      p->m_minValue == m_minValue && p->m_maxValue == m_maxValue && p->m_minSat == m_minSat &&
      p->m_maxSat == m_maxSat && p->m_seed == m_seed && p->m_useSeed == m_useSeed && p->m_colors == m_colors) {
    *equal = VARIANT_TRUE;
  }
  return S_OK;
}

STDMETHODIMP CoRandomColorRamp::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return Identical(static_cast<IRandomColorRamp*>(this), other, identical);
}

// ---------------------------------------------------------------------------
// AlgorithmicColorRamp

STDMETHODIMP CoAlgorithmicColorRamp::CreateRamp(VARIANT_BOOL* ok) {
  if (ok == nullptr) return E_POINTER;
  m_colors.clear();
  if (m_size <= 0 || m_size > vcarto::kMaxRampSize || !m_hasFrom || !m_hasTo) {
    *ok = VARIANT_FALSE;
    return S_OK;
  }
  Rgb a = FromValue(m_from), b = FromValue(m_to);
  for (LONG i = 0; i < m_size; ++i) {
    // Size 5 gives t = 0, 0.25, 0.5, 0.75, 1. A single colour would divide 0 by 0, so it gets t =
    // 0 and is the from colour.
    double t = m_size == 1 ? 0.0 : double(i) / double(m_size - 1);
    // Both ends are stored as given, so the round trip through another colour space cannot shift
    // them by a rounding step.
    if (i == 0) {
      m_colors.push_back(m_from);
      continue;
    }
    if (i == m_size - 1) {
      m_colors.push_back(m_to);
      continue;
    }
    if (m_algorithm == veskHSVAlgorithm) {
      double h0, s0, v0, h1, s1, v1;
      ToHsv(a, &h0, &s0, &v0);
      ToHsv(b, &h1, &s1, &v1);
      // The hue moves straight from h0 to h1, not the short way round: red (0) to blue (240)
      // passes through green (120) at the middle.
      m_colors.push_back(ToValue(FromHsv(h0 + (h1 - h0) * t, s0 + (s1 - s0) * t, v0 + (v1 - v0) * t)));
    } else {
      double la[3], lb[3], lc[3];
      ToLab(a, la);
      ToLab(b, lb);
      if (m_algorithm == veskCIELabAlgorithm) {
        for (int k = 0; k < 3; ++k) lc[k] = la[k] + (lb[k] - la[k]) * t;
      } else {
        // Lightness, chroma and hue, the hue the short way round.
        double c0 = std::hypot(la[1], la[2]), c1 = std::hypot(lb[1], lb[2]);
        double h0 = std::atan2(la[2], la[1]), h1 = std::atan2(lb[2], lb[1]);
        double dh = h1 - h0;
        // atan2 gives angles within half a turn either side of zero, so one correction is enough.
        // From 170 to -170 degrees the difference is -340, which becomes 20, and the path crosses
        // 180 instead of going back through 0.
        if (dh > M_PI) dh -= 2 * M_PI;
        if (dh < -M_PI) dh += 2 * M_PI;
        double c = c0 + (c1 - c0) * t, h = h0 + dh * t;
        lc[0] = la[0] + (lb[0] - la[0]) * t;
        lc[1] = c * std::cos(h);
        lc[2] = c * std::sin(h);
      }
      m_colors.push_back(ToValue(FromLab(lc)));
    }
  }
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CoAlgorithmicColorRamp::get_FromColor(IColor** FromColor) {
  if (FromColor == nullptr) return E_POINTER;
  *FromColor = nullptr;
  // An end that was never set gives S_OK with a null colour; Assign tells by that null whether the
  // source has this end.
  return m_hasFrom ? vcarto::NewRgbColor(m_from, FromColor) : S_OK;
}

STDMETHODIMP CoAlgorithmicColorRamp::put_FromColor(IColor* FromColor) {
  if (FromColor == nullptr) return E_POINTER;
  // Keeps only the colour's value, so later changes to the caller's object do not reach the ramp.
  m_from = vcarto::ColorValue(FromColor);
  m_hasFrom = true;
  return S_OK;
}

STDMETHODIMP CoAlgorithmicColorRamp::get_ToColor(IColor** ToColor) {
  if (ToColor == nullptr) return E_POINTER;
  *ToColor = nullptr;
  return m_hasTo ? vcarto::NewRgbColor(m_to, ToColor) : S_OK;
}

STDMETHODIMP CoAlgorithmicColorRamp::put_ToColor(IColor* ToColor) {
  if (ToColor == nullptr) return E_POINTER;
  m_to = vcarto::ColorValue(ToColor);
  m_hasTo = true;
  return S_OK;
}

STDMETHODIMP CoAlgorithmicColorRamp::get_Algorithm(veskColorRampAlgorithm* Algorithm) {
  return vcarto::ValueOut(m_algorithm, Algorithm);
}

STDMETHODIMP CoAlgorithmicColorRamp::put_Algorithm(veskColorRampAlgorithm Algorithm) {
  // CreateRamp treats whatever is neither HSV nor CIELab as the lightness, chroma and hue method,
  // so values outside the enumeration are stopped here.
  if (Algorithm < veskHSVAlgorithm || Algorithm > veskLabLChAlgorithm) return E_INVALIDARG;
  m_algorithm = Algorithm;
  return S_OK;
}

STDMETHODIMP CoAlgorithmicColorRamp::Clone(IClone** Clone) { return CloneOf(this, Clone); }

STDMETHODIMP CoAlgorithmicColorRamp::Assign(IClone* src) {
  CComQIPtr<IAlgorithmicColorRamp> r(src);
  if (!r) return S_FALSE;
  CComBSTR name;
  r->get_Name(&name);
  m_name = vcarto::FromBSTR(name);
  r->get_Size(&m_size);
  CComPtr<IColor> from, to;
  r->get_FromColor(&from);
  r->get_ToColor(&to);
  // The flags must be taken from the pointers, because ColorValue gives black for null and an
  // unset end would otherwise look like a black one.
  m_hasFrom = from != nullptr;
  m_hasTo = to != nullptr;
  m_from = vcarto::ColorValue(from);
  m_to = vcarto::ColorValue(to);
  r->get_Algorithm(&m_algorithm);
  m_colors = vcarto::RampColors(r);
  return S_OK;
}

STDMETHODIMP CoAlgorithmicColorRamp::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComQIPtr<IAlgorithmicColorRamp> r(other);
  if (!r) return S_OK;
  CComObject<CoAlgorithmicColorRamp>* p = nullptr;
  if (FAILED(CComObject<CoAlgorithmicColorRamp>::CreateInstance(&p))) return E_OUTOFMEMORY;
  CComPtr<IClone> hold(static_cast<IClone*>(p));
  p->Assign(other);
  if (p->m_name == m_name && p->m_size == m_size && p->m_hasFrom == m_hasFrom && p->m_hasTo == m_hasTo &&
      p->m_from == m_from && p->m_to == m_to && p->m_algorithm == m_algorithm && p->m_colors == m_colors) {
    *equal = VARIANT_TRUE;
  }
  return S_OK;
}

STDMETHODIMP CoAlgorithmicColorRamp::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return Identical(static_cast<IAlgorithmicColorRamp*>(this), other, identical);
}

// ---------------------------------------------------------------------------
// MultiPartColorRamp

std::vector<LONG> CoMultiPartColorRamp::Colors() const {
  std::vector<LONG> all;
  for (const auto& part : m_parts) {
    std::vector<LONG> c = vcarto::RampColors(part);
    all.insert(all.end(), c.begin(), c.end());
  }
  return all;
}

// Adds up the sizes the parts report, not the number of colours they have built. A part whose
// get_Size fails without writing a size counts as 0.
STDMETHODIMP CoMultiPartColorRamp::get_Size(LONG* Size) {
  if (Size == nullptr) return E_POINTER;
  LONG total = 0;
  for (const auto& part : m_parts) {
    LONG n = 0;
    part->get_Size(&n);
    total += n;
  }
  *Size = total;
  return S_OK;
}

STDMETHODIMP CoMultiPartColorRamp::CreateRamp(VARIANT_BOOL* ok) {
  if (ok == nullptr) return E_POINTER;
  // A ramp without parts reports failure. The loop goes on after a part fails, so the remaining
  // parts are still built.
  bool all = !m_parts.empty();
  for (const auto& part : m_parts) {
    VARIANT_BOOL one = VARIANT_FALSE;
    if (FAILED(part->CreateRamp(&one)) || !one) all = false;
  }
  *ok = all ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CoMultiPartColorRamp::get_NumberOfRamps(LONG* Count) {
  return vcarto::ValueOut(LONG(m_parts.size()), Count);
}

STDMETHODIMP CoMultiPartColorRamp::get_Ramp(LONG index, IColorRamp** Ramp) {
  if (Ramp == nullptr) return E_POINTER;
  *Ramp = nullptr;
  if (index < 0 || size_t(index) >= m_parts.size()) return E_INVALIDARG;
  // Hands out the stored part itself, not a copy, so changes made through it alter this ramp.
  return vcarto::CopyOut(m_parts[size_t(index)].p, Ramp);
}

STDMETHODIMP CoMultiPartColorRamp::AddRamp(IColorRamp* Ramp) {
  if (Ramp == nullptr) return E_POINTER;
  // A copy, so the caller may go on changing its ramp for the next part.
  CComPtr<IColorRamp> copy = vcarto::CopyRamp(Ramp);
  if (!copy) {
    return vcarto::ReportError(CLSID_MultiPartColorRamp,
                               L"A part of a multi-part ramp must be a ramp that can be copied.", E_INVALIDARG);
  }
  m_parts.push_back(copy);
  return S_OK;
}

STDMETHODIMP CoMultiPartColorRamp::DeleteRamp(LONG index) {
  if (index < 0 || size_t(index) >= m_parts.size()) return E_INVALIDARG;
  // Later parts move down by one, so a caller deleting several by index should start from the
  // highest.
  m_parts.erase(m_parts.begin() + index);
  return S_OK;
}

STDMETHODIMP CoMultiPartColorRamp::RemoveAll() {
  m_parts.clear();
  return S_OK;
}

STDMETHODIMP CoMultiPartColorRamp::Clone(IClone** Clone) { return CloneOf(this, Clone); }

STDMETHODIMP CoMultiPartColorRamp::Assign(IClone* src) {
  CComQIPtr<IMultiPartColorRamp> r(src);
  if (!r) return S_FALSE;
  CComBSTR name;
  r->get_Name(&name);
  m_name = vcarto::FromBSTR(name);
  LONG n = 0;
  r->get_NumberOfRamps(&n);
  // Collected aside and moved in at the end, so the source's parts are still intact while being
  // read even if the source is this same object.
  std::vector<CComPtr<IColorRamp>> parts;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IColorRamp> part;
    if (SUCCEEDED(r->get_Ramp(i, &part)) && part) {
      CComPtr<IColorRamp> copy = vcarto::CopyRamp(part);
      if (copy) parts.push_back(copy);
    }
  }
  m_parts = std::move(parts);
  return S_OK;
}

STDMETHODIMP CoMultiPartColorRamp::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComQIPtr<IMultiPartColorRamp> r(other);
  if (!r) return S_OK;
  LONG n = 0;
  r->get_NumberOfRamps(&n);
  // Parts are compared pairwise by position, so the same parts in another order are not equal.
  // Checking the count first keeps the index into m_parts within range.
  if (size_t(n) != m_parts.size()) return S_OK;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IColorRamp> part;
    r->get_Ramp(i, &part);
    // Each part decides equality for its own class; the ramps here answer false when the other is
    // of a different kind.
    CComQIPtr<IClone> mine(m_parts[size_t(i)]), theirs(part);
    VARIANT_BOOL eq = VARIANT_FALSE;
    if (!mine || !theirs || FAILED(mine->IsEqual(theirs, &eq)) || !eq) return S_OK;
  }
  *equal = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CoMultiPartColorRamp::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  // The class reaches IUnknown through more than one interface, so the cast names the one to
  // convert from.
  return Identical(static_cast<IMultiPartColorRamp*>(this), other, identical);
}
