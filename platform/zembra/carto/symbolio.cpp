// Symbols written as the JSON a display records for them, and read back.
#include <cstdio>

#include "cartoimpl.h"
#include "json.h"

namespace vcarto {

namespace {

// Typed access to the settings of one JSON object. Each method returns false after recording a
// reason, and an absent or null setting succeeds and leaves the caller's value alone, so callers
// fill in defaults first. The error pointer must not be null.
struct Reader {
  std::string* error;

  bool Fail(const std::string& why) {
    // The first message wins. The innermost check speaks first, so an outer failure cannot hide
    // the real cause.
    if (error->empty()) *error = why;
    return false;
  }

  bool Number(const Json& o, const char* key, double* out) {
    const Json* v = o.Get(key);
    if (!v || v->kind == Json::Kind::Null) return true;  // keeps the default
    if (v->kind != Json::Kind::Number) return Fail(std::string("\"") + key + "\" must be a number");
    *out = v->number;
    return true;
  }

  bool Bool(const Json& o, const char* key, bool* out) {
    const Json* v = o.Get(key);
    if (!v || v->kind == Json::Kind::Null) return true;
    // Only true and false pass; a number such as 0 or 1 is refused.
    if (v->kind != Json::Kind::Bool) return Fail(std::string("\"") + key + "\" must be true or false");
    *out = v->boolean;
    return true;
  }

  bool Text(const Json& o, const char* key, std::string* out) {
    const Json* v = o.Get(key);
    if (!v || v->kind == Json::Kind::Null) return true;
    if (v->kind != Json::Kind::String) return Fail(std::string("\"") + key + "\" must be a text");
    *out = v->text;
    return true;
  }

  // "#rrggbb" or "none"; null when absent.
  bool Color(const Json& o, const char* key, CComPtr<IColor>& out) {
    const Json* v = o.Get(key);
    if (!v || v->kind == Json::Kind::Null) return true;
    if (v->kind != Json::Kind::String) return Fail(std::string("\"") + key + "\" must be a colour text");
    CComPtr<IColor> c;
    if (v->text == "none") {
      // "none" becomes a real colour object marked as null. That differs from an absent key, which
      // leaves the pointer empty and so keeps the symbol's own default.
      if (FAILED(NewRgbColor(0, &c))) return Fail("no colour object");
      c->put_NullColor(VARIANT_TRUE);
    } else {
      unsigned r = 0, g = 0, b = 0;
      char tail = 0;
      // The text must have seven characters and give exactly three conversions. A fourth would
      // mean that something follows the last pair.
      if (v->text.size() != 7 || std::sscanf(v->text.c_str(), "#%2x%2x%2x%c", &r, &g, &b, &tail) != 3) {
        return Fail(std::string("\"") + key + "\" must be a colour like \"#rrggbb\"");
      }
      // Red goes into the lowest byte. "#ff8000" reads as 255, 128 and 0, which makes 255 + 128 *
      // 256 = 33023, or 0x0080FF.
      if (FAILED(NewRgbColor(LONG(r | (g << 8) | (b << 16)), &c))) return Fail("no colour object");
    }
    out = c;
    return true;
  }

  // Reads a whole number between two enumerators, both included. The value held on entry is the
  // default and passes through the same check when the key is absent.
  template <class E>
  bool Enum(const Json& o, const char* key, E lo, E hi, E* out) {
    double v = double(*out);
    if (!Number(o, key, &v)) return false;
    // The round trip through long exposes a fraction: 1.5 becomes 1, differs and is refused.
    if (v != double(long(v)) || v < double(lo) || v > double(hi)) {
      return Fail(std::string("\"") + key + "\" is out of range");
    }
    *out = E(long(v));
    return true;
  }

  bool Symbol(const Json& o, CComPtr<IUnknown>& out, int depth);

  // Loads a symbol held under a key and requires the interface I. Null and absent look the same
  // from here, so a caller that must tell them apart has to look at the key itself, as the outline
  // code does.
  template <class I>
  bool Nested(const Json& o, const char* key, CComPtr<I>& out, int depth) {
    const Json* v = o.Get(key);
    if (!v || v->kind == Json::Kind::Null) return true;
    CComPtr<IUnknown> u;
    if (!Symbol(*v, u, depth + 1)) return false;
    CComQIPtr<I> i(u);
    if (!i) return Fail(std::string("\"") + key + "\" holds the wrong kind of symbol");
    out = i;
    return true;
  }

  // Builds a multi-layer symbol of class M from the "layers" list, adding the layers in list
  // order. A missing list gives a symbol without layers. The result is handed out only after each
  // layer has loaded and proved to offer L.
  template <class M, class L>
  bool Layers(const Json& o, REFCLSID cls, CComPtr<IUnknown>& out, int depth) {
    CComPtr<M> multi;
    if (FAILED(multi.CoCreateInstance(cls))) return Fail("cannot create a multi-layer symbol");
    const Json* layers = o.Get("layers");
    if (layers && layers->kind != Json::Kind::Array) return Fail("\"layers\" must be a list");
    if (layers) {
      for (const Json& item : layers->items) {
        CComPtr<IUnknown> u;
        if (!Symbol(item, u, depth + 1)) return false;
        CComQIPtr<L> layer(u);
        if (!layer) return Fail("a layer holds the wrong kind of symbol");
        multi->AddLayer(layer);
      }
    }
    out = multi.p;
    return true;
  }
};

// Chooses the symbol class by name, reads its settings over local defaults and then applies them.
// It calls itself through Nested and Layers. On failure the output may already hold a half-made
// symbol, so it counts only when the result is true.
bool Reader::Symbol(const Json& o, CComPtr<IUnknown>& out, int depth) {
  // The outermost symbol has depth 0, so 17 levels are accepted and the next is refused. This
  // bounds the recursion on hostile or damaged input.
  if (depth > 16) return Fail("symbols nested too deep");
  if (o.kind != Json::Kind::Object) return Fail("a symbol must be an object");
  std::string cls;
  // A missing class leaves the name empty, matches no branch and ends in the unknown class
  // message.
  if (!Text(o, "class", &cls)) return false;
  HRESULT hr = S_OK;
  if (cls == "SimpleMarkerSymbol") {
    CComPtr<ISimpleMarkerSymbol> m;
    if (FAILED(m.CoCreateInstance(CLSID_SimpleMarkerSymbol))) return Fail("cannot create a marker symbol");
    veskSimpleMarkerStyle style = veskSMSCircle;
    double size = 8, angle = 0, xo = 0, yo = 0, os = 1;
    bool outline = false;
    CComPtr<IColor> color, oc;
    if (!Enum(o, "style", veskSMSCircle, veskSMSDiamond, &style) || !Number(o, "size", &size) ||
        !Number(o, "angle", &angle) || !Number(o, "xOffset", &xo) || !Number(o, "yOffset", &yo) ||
        !Bool(o, "outline", &outline) || !Number(o, "outlineSize", &os) || !Color(o, "color", color) ||
        !Color(o, "outlineColor", oc)) {
      return false;
    }
    m->put_Style(style);
    // A negative size is a valid number to the parser but is refused by the setter. The code is
    // kept in hr and becomes a message after the branches; the outline size is set only if this
    // succeeded, so the first failure survives.
    hr = m->put_Size(size);
    if (SUCCEEDED(hr)) hr = m->put_OutlineSize(os);
    m->put_Angle(angle);
    m->put_XOffset(xo);
    m->put_YOffset(yo);
    m->put_Outline(outline ? VARIANT_TRUE : VARIANT_FALSE);
    // With no colour in the JSON the symbol keeps the one it was constructed with.
    if (color) m->put_Color(color);
    if (oc) m->put_OutlineColor(oc);
    out = m.p;
  } else if (cls == "SimpleLineSymbol") {
    CComPtr<ISimpleLineSymbol> l;
    if (FAILED(l.CoCreateInstance(CLSID_SimpleLineSymbol))) return Fail("cannot create a line symbol");
    veskSimpleLineStyle style = veskSLSSolid;
    double width = 1;
    CComPtr<IColor> color;
    if (!Enum(o, "style", veskSLSSolid, veskSLSInsideFrame, &style) || !Number(o, "width", &width) ||
        !Color(o, "color", color)) {
      return false;
    }
    l->put_Style(style);
    hr = l->put_Width(width);
    if (color) l->put_Color(color);
    out = l.p;
  } else if (cls == "SimpleFillSymbol" || cls == "PictureFillSymbol") {
    bool simple = cls == "SimpleFillSymbol";
    CComPtr<IFillSymbol> f;
    if (FAILED(f.CoCreateInstance(simple ? CLSID_SimpleFillSymbol : CLSID_PictureFillSymbol))) {
      return Fail("cannot create a fill symbol");
    }
    CComPtr<IColor> color;
    CComPtr<ILineSymbol> outline;
    if (!Color(o, "color", color) || !Nested(o, "outline", outline, depth)) return false;
    if (color) f->put_Color(color);
    // An outline written as null means none.
    const Json* ov = o.Get("outline");
    // This tests whether the key is there, not its value. An absent key keeps the default outline
    // made at construction, while null passes an empty pointer and removes it.
    if (ov) f->put_Outline(outline);
    if (simple) {
      veskSimpleFillStyle style = veskSFSSolid;
      if (!Enum(o, "style", veskSFSSolid, veskSFSDiagonalCross, &style)) return false;
      // The object was created as a simple fill in this branch, so the query for this interface
      // has to succeed.
      CComQIPtr<ISimpleFillSymbol>(f)->put_Style(style);
    } else {
      double angle = 0, xs = 1, ys = 1;
      if (!Number(o, "angle", &angle) || !Number(o, "xScale", &xs) || !Number(o, "yScale", &ys)) return false;
      CComQIPtr<IPictureFillSymbol> p(f);
      p->put_Angle(angle);
      hr = p->put_XScale(xs);
      if (SUCCEEDED(hr)) hr = p->put_YScale(ys);
    }
    out = f.p;
  } else if (cls == "MultiLayerMarkerSymbol") {
    double xo = 0, yo = 0;
    // Layers runs last and sets the output, which the offsets are then applied to.
    if (!Number(o, "xOffset", &xo) || !Number(o, "yOffset", &yo) ||
        !Layers<IMultiLayerMarkerSymbol, IMarkerSymbol>(o, CLSID_MultiLayerMarkerSymbol, out, depth)) {
      return false;
    }
    CComQIPtr<IMarkerSymbol> m(out);
    m->put_XOffset(xo);
    m->put_YOffset(yo);
  } else if (cls == "MultiLayerLineSymbol") {
    return Layers<IMultiLayerLineSymbol, ILineSymbol>(o, CLSID_MultiLayerLineSymbol, out, depth);
  } else if (cls == "MultiLayerFillSymbol") {
    return Layers<IMultiLayerFillSymbol, IFillSymbol>(o, CLSID_MultiLayerFillSymbol, out, depth);
  } else if (cls == "TextSymbol") {
    CComPtr<ISimpleTextSymbol> t;
    if (FAILED(t.CoCreateInstance(CLSID_TextSymbol))) return Fail("cannot create a text symbol");
    std::string font = "Arial";
    double size = 8, angle = 0, xo = 0, yo = 0;
    bool bold = false, italic = false, underline = false;
    veskTextHorizontalAlignment ha = veskTHACenter;
    veskTextVerticalAlignment va = veskTVACenter;
    CComPtr<IColor> color;
    if (!Text(o, "font", &font) || !Number(o, "size", &size) || !Bool(o, "bold", &bold) ||
        !Bool(o, "italic", &italic) || !Bool(o, "underline", &underline) || !Color(o, "color", color) ||
        !Enum(o, "hAlign", veskTHALeft, veskTHAFull, &ha) || !Enum(o, "vAlign", veskTVATop, veskTVABottom, &va) ||
        !Number(o, "angle", &angle) || !Number(o, "xOffset", &xo) || !Number(o, "yOffset", &yo)) {
      return false;
    }
    CComPtr<IFontDisp> fd;
    t->get_Font(&fd);
    CComQIPtr<IFont> f(fd);
    if (f) {
      f->put_Name(CComBSTR(Wide(font).c_str()));
      f->put_Bold(bold);
      f->put_Italic(italic);
      f->put_Underline(underline);
    }
    hr = t->put_Size(size);
    if (color) t->put_Color(color);
    t->put_HorizontalAlignment(ha);
    t->put_VerticalAlignment(va);
    t->put_Angle(angle);
    t->put_XOffset(xo);
    t->put_YOffset(yo);
    out = t.p;
  } else {
    return Fail("unknown symbol class \"" + cls + "\"");
  }
  // Reached by the branches that set hr; the two that return the result of Layers directly have no
  // such values to check.
  if (FAILED(hr)) return Fail("a size, width or scale out of range in a " + cls);
  return true;
}

}  // namespace

// Empty text is the sign of failure. WriteSymbol and the style gallery both test for it rather
// than for the message.
std::string SaveSymbolText(IUnknown* symbol, std::string* error) {
  CComQIPtr<ICartoSymbolImpl> impl(symbol);
  if (!impl) {
    *error = "only the symbols of this library can be written";
    return {};
  }
  return impl->Describe();
}

// The caller's pointer is null on each failure. On success the local reference is detached, so it
// passes to the caller, who must release it.
HRESULT LoadSymbolJson(const Json& json, IUnknown** symbol, std::string* error) {
  if (symbol == nullptr) return E_POINTER;
  *symbol = nullptr;
  Reader r{error};
  CComPtr<IUnknown> u;
  if (!r.Symbol(json, u, 0)) return E_INVALIDARG;
  *symbol = u.Detach();
  return S_OK;
}

HRESULT LoadSymbolText(const std::string& text, IUnknown** symbol, std::string* error) {
  Json j;
  // Parse errors and symbol errors share one message string, so the caller sees whichever stage
  // stopped the load.
  if (!ParseJson(text, &j, error)) return E_INVALIDARG;
  return LoadSymbolJson(j, symbol, error);
}

}  // namespace vcarto
