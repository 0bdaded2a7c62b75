// The lean host's values, lists, allocator and interfaces.
#include "python/src/lean_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/host.h"
#include "hx_ids.h"

namespace hx::pyhost {
namespace {

// A value's hi word: a cell's generation (1 to kMaxGeneration), or one of
// these tags for the values that live inside the value itself.
constexpr uint32_t kTagInteger = 0xFFFFFF01u;
// A float value keeps its 32 bits in lo, copied with memcpy. A double that a 32-bit float cannot
// hold exactly goes into a Double cell instead (see floatToValue).
constexpr uint32_t kTagFloat = 0xFFFFFF02u;
constexpr uint32_t kTagObject = 0xFFFFFF03u;
// Generations stay below this value, and every tag is above it, so a cell handle's hi word can
// never be mistaken for a tag. freeCell wraps the count back to 1 before it gets here, and newCell
// caps the number of cells at the same bound.
constexpr uint32_t kMaxGeneration = 0xFFFFFF00u;
// Larger requests are refused rather than handed to the system allocator.
constexpr uint32_t kMaxBlock = 1u << 30;

// A cell handle's lo is its slot index plus one, so it is never 0. The all-zero pair therefore
// never names a cell, and release and valid treat it as void.
bool isVoid(const HxValue& v) { return v.lo == 0 && v.hi == 0; }

// Free marks a slot on the free chain. cellOf refuses Free slots, so a handle to a released value
// fails lookup even before the slot is reused.
enum class Kind : uint8_t { Free, Double, String, List };

// A list of floats keeps them in `floats`, whose size is the room made for
// them: the first `used` are the list's (after `base`, the caller's), so an
// append within the room is one store with no growth path beside it. Room
// is made a step at a time, within what the caller reserved, so that no
// more is zeroed than the module fills.
constexpr size_t kRoomStep = 4096;

// floats[0, base) hold the lent storage, floats[base, used) hold the module's values, and
// floats[used, size) is zeroed room for the fast append in appendToList.
struct List {
  size_t base = 0;  // floats lent by the caller, not the module's
  size_t used = 0;
  // True until widen moves the module's floats into items. After that, floats keeps only the lent
  // part and every later append goes to items.
  bool floatsOnly = true;
  std::vector<float> floats;
  std::vector<HxValue> items;  // once anything but a float was appended

  size_t floatCount() const { return used - base; }
  // Example with empty lent storage of capacity 10000: room grows 4096, 8192, then 10000 (min with
  // capacity). At 10000 used has reached capacity, so max(14096, 20000) gives 20000.
  void appendFloat(float f) {
    if (used == floats.size()) {
      const size_t next = used + kRoomStep;
      floats.resize(used < floats.capacity() ? std::min(next, floats.capacity()) : std::max(next, 2 * used));
    }
    floats[used++] = f;
  }
};

// One slot of Impl::cells, reached by a handle with lo = slot index + 1 and hi = generation. refs
// counts the holders; nextFree links free slots by index and is meaningful only while kind is
// Free.
struct Cell {
  uint32_t generation = 1;
  uint32_t refs = 0;
  Kind kind = Kind::Free;
  uint32_t nextFree = 0;
  double real = 0;
  std::string text;
  std::unique_ptr<List> list;
};

// iface must stay the first member. implOf, portAddRef and portRelease cast the interface pointer
// passed to each callback back to the Port that holds it.
template <class Iface>
struct Port {
  Iface iface;
  LeanHost::Impl* impl;
  // Raised by AddRef and by each QueryInterface grant, starting at 0. interfaceReferences sums the
  // four ports.
  int64_t refs;
};

template <class Iface>
LeanHost::Impl* implOf(Iface* self) {
  return reinterpret_cast<Port<Iface>*>(self)->impl;
}

}  // namespace

// Owns the four ports, whose impl pointers lead back here, and the state every callback shares:
// the cell table, the allocator's block map, the pending lent storage and the append cache.
struct LeanHost::Impl {
  Port<HxCallback> callback;
  Port<HxAllocator> allocator;
  Port<HxValueInterface> values;
  Port<HxListInterface> lists;

  // Handles index this vector rather than pointing into it, so growth in newCell leaves them
  // valid; Cell pointers from cellOf are used at once and not kept across newCell.
  std::vector<Cell> cells;
  uint32_t freeHead = UINT32_MAX;
  // Cells not on the free chain, raised in newCell and lowered in freeCell; liveValues reports it.
  int64_t live = 0;
  // Each block from hostAlloc with the size the module asked for (0 for a zero-size request,
  // though 1 byte was allocated). hostFree refuses pointers missing from it, and the destructor
  // frees whatever remains.
  std::unordered_map<void*, uint32_t> blocks;
  int64_t protocolErrors = 0;
  // Storage from lendStorage, waiting for the next newList to take it as that list's base;
  // haveLent says whether it is still waiting.
  std::vector<float> lent;
  bool haveLent = false;
  // The list appended to last: the module appends one value after another
  // to the same list. Forgotten when any cell is freed.
  HxValue lastList{0, 0};
  // A raw pointer into the cached list's cell. freeCell clears it, since any free may destroy this
  // list or let its slot be reused.
  List* lastListData = nullptr;

  Impl();

  // Counts every protocol error and passes the status through, so callers can write return
  // impl->fail(status).
  HxStatus fail(HxStatus status) {
    ++protocolErrors;
    return status;
  }

  // Example: handle {3, 7} resolves to cells[2] only if that slot is in use at generation 7. Once
  // freed, the slot moves to generation 8 and the old handle yields nullptr. Tag hi words exceed
  // kMaxGeneration, so they never resolve.
  Cell* cellOf(const HxValue& v) {
    if (v.lo == 0 || v.lo > cells.size() || v.hi == 0 || v.hi > kMaxGeneration) return nullptr;
    Cell& c = cells[v.lo - 1];
    return c.kind != Kind::Free && c.generation == v.hi ? &c : nullptr;
  }
  const Cell* cellOf(const HxValue& v) const { return const_cast<Impl*>(this)->cellOf(v); }

  // Reuses the head of the free chain first, else appends a slot. The generation is left as
  // freeCell advanced it, so old handles to a reused slot stay dead. Running out of slots throws
  // bad_alloc, which guarded turns into HX_E_OUT_OF_MEMORY.
  HxValue newCell(Kind kind) {
    uint32_t index;
    if (freeHead != UINT32_MAX) {
      index = freeHead;
      freeHead = cells[index].nextFree;
    } else {
      if (cells.size() >= kMaxGeneration) throw std::bad_alloc();
      cells.emplace_back();
      index = uint32_t(cells.size() - 1);
    }
    Cell& c = cells[index];
    c.kind = kind;
    c.refs = 1;
    ++live;
    return {index + 1, c.generation};
  }

  // The slot is recycled and its list moved out before any element is released, so a nested free
  // never sees a half-freed cell.
  void freeCell(uint32_t index) {
    lastListData = nullptr;
    lastList = HxValue{0, 0};
    Cell& c = cells[index];
    std::unique_ptr<List> list = std::move(c.list);
    c.kind = Kind::Free;
    c.text = std::string();
    c.refs = 0;
    // Example: generation 0xFFFFFEFF would become kMaxGeneration, so it wraps to 1 instead.
    c.generation = c.generation + 1 >= kMaxGeneration ? 1 : c.generation + 1;
    c.nextFree = freeHead;
    freeHead = index;
    --live;
    // Elements go after the cell, so that a reference loop cannot recurse.
    if (list != nullptr)
      for (HxValue& v : list->items) releaseValue(v);
  }

  // One reference less; HX_OK for void and the values without a cell.
  HxStatus releaseValue(const HxValue& v) {
    // Integers, floats and objects live inside the value itself, so there is no count to drop.
    if (isVoid(v) || v.hi == kTagInteger || v.hi == kTagFloat || v.hi == kTagObject) return HX_OK;
    Cell* c = cellOf(v);
    if (c == nullptr) return fail(HX_E_INVALID_ARG);
    if (--c->refs == 0) freeCell(v.lo - 1);
    return HX_OK;
  }

  // The value is one this host made and still holds.
  bool valid(const HxValue& v) const {
    // Tagged values are valid by their tag alone; only cell handles are checked against a live
    // cell of the same generation.
    return isVoid(v) || v.hi == kTagInteger || v.hi == kTagFloat || v.hi == kTagObject ||
           cellOf(v) != nullptr;
  }

  List* listOf(const HxValue& v) {
    Cell* c = cellOf(v);
    return c != nullptr && c->kind == Kind::List ? c->list.get() : nullptr;
  }

  // The list as values, once it holds more than floats.
  static void widen(List& l) {
    // Example: base 2, used 5. The three module floats become tagged float values in items, floats
    // shrinks back to the two lent ones, and used becomes 2. The extra reserved place is for the
    // append that called it.
    if (!l.floatsOnly) return;
    l.items.reserve(l.floatCount() + 1);
    for (size_t i = l.base; i < l.used; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &l.floats[i], sizeof bits);
      l.items.push_back({bits, kTagFloat});
    }
    l.floats.resize(l.base);
    l.used = l.base;
    l.floatsOnly = false;
  }
};

namespace {

using Impl = LeanHost::Impl;

// Only the callback port hands out further interfaces; the other three ports answer every request
// with this.
template <class Iface>
HxStatus HX_CALL noInterface(Iface*, const HxGuid*, void** out) {
  if (out != nullptr) *out = nullptr;
  return HX_E_NO_INTERFACE;
}
template <class Iface>
uint32_t HX_CALL portAddRef(Iface* self) {
  return uint32_t(++reinterpret_cast<Port<Iface>*>(self)->refs);
}
template <class Iface>
uint32_t HX_CALL portRelease(Iface* self) {
  auto* port = reinterpret_cast<Port<Iface>*>(self);
  // A release past zero counts as a protocol error and leaves the count at 0 instead of going
  // negative.
  if (port->refs <= 0) {
    port->impl->fail(HX_E_INVALID_ARG);
    return 0;
  }
  return uint32_t(--port->refs);
}

// Any exception from the body, such as vector growth or newCell's bad_alloc, becomes
// HX_E_OUT_OF_MEMORY without counting a protocol error.
template <class Fn>
HxStatus guarded(Fn&& fn) {
  try {
    return fn();
  } catch (...) {
    return HX_E_OUT_OF_MEMORY;
  }
}

// Compares GUIDs byte for byte; each success grants one reference on the port returned.
HxStatus HX_CALL callbackQueryInterface(HxCallback* self, const HxGuid* iid, void** out) {
  Impl* impl = implOf(self);
  if (out == nullptr || iid == nullptr) return impl->fail(HX_E_INVALID_ARG);
  static const HxGuid kValues = HX_IID_VALUE_INTERFACE;
  static const HxGuid kLists = HX_IID_LIST_INTERFACE;
  if (std::memcmp(iid, &kValues, sizeof kValues) == 0) {
    ++impl->values.refs;
    *out = &impl->values.iface;
    return HX_OK;
  }
  if (std::memcmp(iid, &kLists, sizeof kLists) == 0) {
    ++impl->lists.refs;
    *out = &impl->lists.iface;
    return HX_OK;
  }
  *out = nullptr;
  return HX_E_NO_INTERFACE;
}

// A zero-size request gets a 1-byte block, so the pointer is distinct and can be recorded. If
// recording it throws, the block is freed, keeping heap and map in step.
void* HX_CALL hostAlloc(HxAllocator* self, uint32_t size) {
  Impl* impl = implOf(self);
  if (size > kMaxBlock) return nullptr;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  try {
    impl->blocks.emplace(block, size);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void HX_CALL hostFree(HxAllocator* self, void* block) {
  if (block == nullptr) return;
  Impl* impl = implOf(self);
  // An unknown or already-freed pointer is only counted, never passed to free.
  if (impl->blocks.erase(block) == 0) {
    impl->fail(HX_E_INVALID_ARG);
    return;
  }
  std::free(block);
}

// Double cells also report HX_TYPE_FLOAT, so the module sees one float type whether or not a cell
// holds the value.
HxStatus HX_CALL valueType(HxValueInterface* self, const HxValue* v, int32_t* type) {
  Impl* impl = implOf(self);
  if (v == nullptr || type == nullptr) return impl->fail(HX_E_INVALID_ARG);
  if (isVoid(*v)) *type = HX_TYPE_VOID;
  else if (v->hi == kTagInteger) *type = HX_TYPE_INTEGER;
  else if (v->hi == kTagFloat) *type = HX_TYPE_FLOAT;
  else if (v->hi == kTagObject) *type = host::kTypeObject;
  else if (const Cell* c = impl->cellOf(*v); c != nullptr)
    *type = c->kind == Kind::Double ? HX_TYPE_FLOAT : c->kind == Kind::String ? HX_TYPE_STRING : HX_TYPE_LIST;
  else return impl->fail(HX_E_INVALID_ARG);
  return HX_OK;
}

HxStatus HX_CALL valueToInteger(HxValueInterface* self, const HxValue* v, int32_t* out) {
  Impl* impl = implOf(self);
  if (v == nullptr || out == nullptr) return impl->fail(HX_E_INVALID_ARG);
  // A live value of another kind gives HX_E_WRONG_TYPE; a stale or foreign handle gives
  // HX_E_INVALID_ARG.
  if (v->hi != kTagInteger) return impl->fail(impl->valid(*v) ? HX_E_WRONG_TYPE : HX_E_INVALID_ARG);
  *out = int32_t(v->lo);
  return HX_OK;
}

// Integers are accepted too, widened to double through int32_t so that negative values keep their
// sign.
HxStatus HX_CALL valueToFloat(HxValueInterface* self, const HxValue* v, double* out) {
  Impl* impl = implOf(self);
  if (v == nullptr || out == nullptr) return impl->fail(HX_E_INVALID_ARG);
  if (v->hi == kTagFloat) {
    float f;
    std::memcpy(&f, &v->lo, sizeof f);
    *out = f;
    return HX_OK;
  }
  if (v->hi == kTagInteger) {
    *out = double(int32_t(v->lo));
    return HX_OK;
  }
  if (const Cell* c = impl->cellOf(*v); c != nullptr && c->kind == Kind::Double) {
    *out = c->real;
    return HX_OK;
  }
  return impl->fail(impl->valid(*v) ? HX_E_WRONG_TYPE : HX_E_INVALID_ARG);
}

HxStatus HX_CALL valueToString(HxValueInterface* self, const HxValue* v, char* buf, int32_t size) {
  Impl* impl = implOf(self);
  if (v == nullptr || buf == nullptr || size <= 0) return impl->fail(HX_E_INVALID_ARG);
  const Cell* c = impl->cellOf(*v);
  if (c == nullptr || c->kind != Kind::String)
    return impl->fail(impl->valid(*v) ? HX_E_WRONG_TYPE : HX_E_INVALID_ARG);
  // Truncates silently: with size 4, "hello" comes back as "hel" plus the terminator, and the
  // status is still HX_OK.
  const size_t n = std::min(c->text.size(), size_t(size) - 1);
  std::memcpy(buf, c->text.data(), n);
  buf[n] = '\0';
  return HX_OK;
}

HxStatus HX_CALL integerToValue(HxValueInterface* self, int32_t n, HxValue* out) {
  if (out == nullptr) return implOf(self)->fail(HX_E_INVALID_ARG);
  *out = {uint32_t(n), kTagInteger};
  return HX_OK;
}

[[gnu::noinline]] HxStatus floatToCell(Impl* impl, double x, HxValue* out) {
  if (out == nullptr) return impl->fail(HX_E_INVALID_ARG);
  return guarded([&] {
    const HxValue v = impl->newCell(Kind::Double);
    impl->cells[v.lo - 1].real = x;
    *out = v;
    return HX_OK;
  });
}

// The common operations (a float made, appended, released: once per value
// of every result) are small enough to need no stack frame; anything else
// takes an out-of-line path.
HxStatus HX_CALL floatToValue(HxValueInterface* self, double x, HxValue* out) {
  // A 32-bit float widened, which is what the module hands over, needs no cell.
  const float f = float(x);
  // Example: 0.5 survives the round trip through float and is stored inline; 0.1 does not and
  // needs a cell. NaN never compares equal, so it goes to a cell too. A null out also falls
  // through to floatToCell, which reports it.
  if (double(f) == x && out != nullptr) [[likely]] {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint64_t key = uint64_t{bits} | (uint64_t{kTagFloat} << 32);
    std::memcpy(out, &key, sizeof key);  // one store, read back as one load
    return HX_OK;
  }
  return floatToCell(implOf(self), x, out);
}

// The text is copied before the cell is made, so a failed copy leaves no cell behind.
HxStatus HX_CALL stringToValue(HxValueInterface* self, const char* text, HxValue* out) {
  Impl* impl = implOf(self);
  if (out == nullptr || text == nullptr) return impl->fail(HX_E_INVALID_ARG);
  return guarded([&] {
    std::string s(text);
    const HxValue v = impl->newCell(Kind::String);
    impl->cells[v.lo - 1].text = std::move(s);
    *out = v;
    return HX_OK;
  });
}

// Tagged values pass validation and need no count. At UINT32_MAX the count stays put and
// HX_E_OUT_OF_MEMORY is returned, with no protocol error counted.
HxStatus HX_CALL valueAddRef(HxValueInterface* self, const HxValue* v) {
  Impl* impl = implOf(self);
  if (v == nullptr) return impl->fail(HX_E_INVALID_ARG);
  if (!impl->valid(*v)) return impl->fail(HX_E_INVALID_ARG);
  if (Cell* c = impl->cellOf(*v); c != nullptr) {
    if (c->refs == UINT32_MAX) return HX_E_OUT_OF_MEMORY;
    ++c->refs;
  }
  return HX_OK;
}

[[gnu::noinline]] HxStatus releaseSlow(Impl* impl, HxValue* v) {
  if (v == nullptr) return impl->fail(HX_E_INVALID_ARG);
  return impl->releaseValue(*v);
}

// Only tagged floats and integers return without touching Impl. Null, void, objects and cells all
// go to releaseSlow.
HxStatus HX_CALL valueRelease(HxValueInterface* self, HxValue* v) {
  if (v != nullptr && (v->hi == kTagFloat || v->hi == kTagInteger)) [[likely]] return HX_OK;
  return releaseSlow(implOf(self), v);
}

// The pending lent storage goes to this list alone. base = used = its size, so the lent floats are
// hidden from count and index.
HxStatus HX_CALL newList(HxListInterface* self, HxValue* out) {
  Impl* impl = implOf(self);
  if (out == nullptr) return impl->fail(HX_E_INVALID_ARG);
  return guarded([&] {
    auto list = std::make_unique<List>();
    if (impl->haveLent) {
      list->floats = std::move(impl->lent);
      list->base = list->used = list->floats.size();
      impl->lent = std::vector<float>();
      impl->haveLent = false;
    }
    const HxValue v = impl->newCell(Kind::List);
    impl->cells[v.lo - 1].list = std::move(list);
    *out = v;
    return HX_OK;
  });
}

// Refreshes the append cache to this list, so later float appends can take the fast path in
// appendToList.
[[gnu::noinline]] HxStatus appendSlow(Impl* impl, HxValue* list, const HxValue* v) {
  if (list == nullptr || v == nullptr) return impl->fail(HX_E_INVALID_ARG);
  List* l = impl->lastListData != nullptr && list->lo == impl->lastList.lo && list->hi == impl->lastList.hi
                ? impl->lastListData
                : impl->listOf(*list);
  if (l == nullptr || !impl->valid(*v)) return impl->fail(HX_E_INVALID_ARG);
  impl->lastList = *list;
  impl->lastListData = l;
  return guarded([&] {
    if (l->floatsOnly && v->hi == kTagFloat) [[likely]] {
      float f;
      std::memcpy(&f, &v->lo, sizeof f);
      l->appendFloat(f);
      return HX_OK;
    }
    // No list inside a list: nothing the module makes needs one, and no
    // reference loop can form.
    if (impl->listOf(*v) != nullptr) return impl->fail(HX_E_INVALID_ARG);
    Impl::widen(*l);
    l->items.push_back(*v);
    // The list keeps its own reference, which freeCell drops when the list goes.
    if (Cell* c = impl->cellOf(*v); c != nullptr) ++c->refs;
    return HX_OK;
  });
}

// The fast path needs the cached list, room already made and a float-only list. Example: after
// appendFloat grows the room from 0 to 4096, the next 4095 float appends are single stores.
HxStatus HX_CALL appendToList(HxListInterface* self, HxValue* list, const HxValue* v) {
  Impl* impl = implOf(self);
  if (list != nullptr && v != nullptr && v->hi == kTagFloat) [[likely]] {
    List* l = impl->lastListData;
    if (l != nullptr && list->lo == impl->lastList.lo && list->hi == impl->lastList.hi &&
        l->used < l->floats.size() && l->floatsOnly) [[likely]] {
      float f;
      std::memcpy(&f, &v->lo, sizeof f);
      l->floats[l->used++] = f;
      return HX_OK;
    }
  }
  return appendSlow(impl, list, v);
}

HxStatus HX_CALL countElements(HxListInterface* self, const HxValue* list, int32_t* count) {
  Impl* impl = implOf(self);
  if (list == nullptr || count == nullptr) return impl->fail(HX_E_INVALID_ARG);
  List* l = impl->listOf(*list);
  if (l == nullptr) return impl->fail(impl->valid(*list) ? HX_E_WRONG_TYPE : HX_E_INVALID_ARG);
  *count = int32_t(l->floatsOnly ? l->floatCount() : l->items.size());
  return HX_OK;
}

HxStatus HX_CALL getValueByIndex(HxListInterface* self, const HxValue* list, int32_t index,
                                 HxValue* out) {
  Impl* impl = implOf(self);
  if (list == nullptr || out == nullptr) return impl->fail(HX_E_INVALID_ARG);
  List* l = impl->listOf(*list);
  if (l == nullptr) return impl->fail(HX_E_INVALID_ARG);
  const size_t n = l->floatsOnly ? l->floatCount() : l->items.size();
  if (index < 0 || size_t(index) >= n) return impl->fail(HX_E_INVALID_ARG);
  if (l->floatsOnly) {
    uint32_t bits;
    std::memcpy(&bits, &l->floats[l->base + size_t(index)], sizeof bits);
    *out = {bits, kTagFloat};
    return HX_OK;
  }
  const HxValue v = l->items[size_t(index)];
  // Cell elements hand the caller a new reference, which the caller must release; floats are
  // copied out with their tag and need none.
  if (Cell* c = impl->cellOf(v); c != nullptr) ++c->refs;
  *out = v;
  return HX_OK;
}

const HxCallbackVtbl kCallbackVtbl = {.QueryInterface = callbackQueryInterface,
                                      .AddRef = portAddRef<HxCallback>,
                                      .Release = portRelease<HxCallback>};
const HxAllocatorVtbl kAllocatorVtbl = {
    .QueryInterface = noInterface<HxAllocator>, .AddRef = portAddRef<HxAllocator>,
    .Release = portRelease<HxAllocator>, .HostAlloc = hostAlloc, .HostFree = hostFree};
const HxValueInterfaceVtbl kValuesVtbl = {
    .QueryInterface = noInterface<HxValueInterface>, .AddRef = portAddRef<HxValueInterface>,
    .Release = portRelease<HxValueInterface>, .ValueType = valueType, .ValueToInteger = valueToInteger, .ValueToFloat = valueToFloat,
    .ValueToString = valueToString, .IntegerToValue = integerToValue,
    .FloatToValue = floatToValue, .StringToValue = stringToValue, .ValueAddRef = valueAddRef,
    .ValueRelease = valueRelease};
const HxListInterfaceVtbl kListsVtbl = {
    .QueryInterface = noInterface<HxListInterface>, .AddRef = portAddRef<HxListInterface>,
    .Release = portRelease<HxListInterface>, .NewList = newList, .AppendToList = appendToList, .CountElements = countElements,
    .GetValueByIndex = getValueByIndex};

}  // namespace

// Every port starts at zero references and points back to this Impl, so implOf can find it from
// the interface alone.
LeanHost::Impl::Impl()
    : callback{{&kCallbackVtbl}, this, 0},
      allocator{{&kAllocatorVtbl}, this, 0},
      values{{&kValuesVtbl}, this, 0},
      lists{{&kListsVtbl}, this, 0} {}

LeanHost::LeanHost() : impl_(std::make_unique<Impl>()) {}

// Frees blocks the module never returned; the cells go with the vectors that hold them.
LeanHost::~LeanHost() {
  for (auto& [block, size] : impl_->blocks) std::free(block);
}

HxCallback* LeanHost::callback() { return &impl_->callback.iface; }
HxAllocator* LeanHost::allocator() { return &impl_->allocator.iface; }
// Object values are only a tag with lo 0; they have no cell, so releasing one does nothing.
HxValue LeanHost::makeObject() { return {0, kTagObject}; }
// Resets the caller's handle to void, so releasing it again is a no-op.
void LeanHost::release(HxValue& v) {
  impl_->releaseValue(v);
  v = HxValue{0, 0};
}
std::optional<uint32_t> LeanHost::blockSize(const void* block) const {
  auto it = impl_->blocks.find(const_cast<void*>(block));
  if (it == impl_->blocks.end()) return std::nullopt;
  return it->second;
}
void LeanHost::noteProtocolError(std::string) { ++impl_->protocolErrors; }

// integerToValue fails only on a null out, so v is always set here.
HxValue LeanHost::makeInteger(int32_t n) {
  HxValue v;
  integerToValue(&impl_->values.iface, n, &v);
  return v;
}

HxValue LeanHost::makeFloat(double x) {
  HxValue v{0, 0};
  // With out non-null, floatToValue fails only when the cell path hits an exception (reported as
  // HX_E_OUT_OF_MEMORY), so that failure is raised again as bad_alloc.
  if (floatToValue(&impl_->values.iface, x, &v) != HX_OK) throw std::bad_alloc();
  return v;
}

HxValue LeanHost::makeString(std::string_view text) {
  // A string with an embedded NUL is counted as a protocol error and comes back as void, so every
  // string cell holds no NUL, like those stringToValue makes from C strings.
  if (text.find('\0') != std::string_view::npos) {
    ++impl_->protocolErrors;
    return {0, 0};
  }
  // Not guarded: newCell's bad_alloc reaches the caller.
  const HxValue v = impl_->newCell(Kind::String);
  impl_->cells[v.lo - 1].text = std::string(text);
  return v;
}

std::optional<int32_t> LeanHost::integerOf(const HxValue& v) const {
  if (v.hi != kTagInteger) return std::nullopt;
  return int32_t(v.lo);
}

std::optional<double> LeanHost::floatOf(const HxValue& v) const {
  if (v.hi == kTagFloat) {
    float f;
    std::memcpy(&f, &v.lo, sizeof f);
    return f;
  }
  if (const Cell* c = impl_->cellOf(v); c != nullptr && c->kind == Kind::Double) return c->real;
  return std::nullopt;
}

std::optional<std::string> LeanHost::stringOf(const HxValue& v) const {
  if (const Cell* c = impl_->cellOf(v); c != nullptr && c->kind == Kind::String) return c->text;
  return std::nullopt;
}

bool LeanHost::isList(const HxValue& v) const {
  const Cell* c = impl_->cellOf(v);
  return c != nullptr && c->kind == Kind::List;
}

// Replaces any storage lent earlier that no newList has taken yet.
void LeanHost::lendStorage(std::vector<float>&& storage) {
  impl_->lent = std::move(storage);
  impl_->haveLent = true;
}

// Returns the storage only if no list took it. After newList takes it, lent is an empty vector, so
// this returns nothing.
std::vector<float> LeanHost::reclaimStorage() {
  impl_->haveLent = false;
  return std::move(impl_->lent);
}

// The lent base floats come first in the result, and the unfilled room is trimmed. Example: base
// 2, used 6, size 4096 gives 6 floats. The list is left empty with base 0.
std::optional<std::vector<float>> LeanHost::takeFloats(const HxValue& list) {
  List* l = impl_->listOf(list);
  if (l == nullptr || !l->floatsOnly) return std::nullopt;
  l->floats.resize(l->used);
  std::vector<float> out = std::move(l->floats);
  l->floats = std::vector<float>();
  l->base = l->used = 0;
  return out;
}

int64_t LeanHost::liveValues() const { return impl_->live; }
int64_t LeanHost::liveBlocks() const { return int64_t(impl_->blocks.size()); }
int64_t LeanHost::interfaceReferences() const {
  return impl_->callback.refs + impl_->allocator.refs + impl_->values.refs + impl_->lists.refs;
}
int64_t LeanHost::protocolErrors() const { return impl_->protocolErrors; }

}  // namespace hx::pyhost
