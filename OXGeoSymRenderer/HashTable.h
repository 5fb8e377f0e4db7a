// The GeoSym library's associative container: wide-text keys to value
// pointers, a fixed number of chained buckets chosen from a table of primes,
// and the keys kept in insertion order for removing everything at once.
#pragma once

#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// h = h * 4 + code over the key's characters in 32-bit wrapping arithmetic,
// then |h| modulo prime.
inline long hash_fun1(const std::wstring& key, long prime) {
  uint32_t h = 0;
  for (wchar_t c : key) h = h * 4u + static_cast<uint32_t>(c);
  const auto s = static_cast<int32_t>(h);
  // The negation wraps in 32 bits too, so INT32_MIN stays negative and is refused.
  const auto magnitude = s >= 0 ? s : static_cast<int32_t>(0u - h);
  return static_cast<long>(magnitude) % prime;
}

template <class T>
class CHashTable : public std::list<std::wstring> {
 public:
  using HashFunction = long (*)(const std::wstring&, long);

  CHashTable(long size, HashFunction hashFunction) : prime(PickPrime(size)), hf(hashFunction) {
    map_array.resize(static_cast<size_t>(prime));
  }
  ~CHashTable() { RemoveAllKey(false); }
  CHashTable(const CHashTable&) = delete;
  CHashTable& operator=(const CHashTable&) = delete;

  long BucketCount() const { return prime; }

  bool AddKey(std::wstring key, T* value) {
    const long index = IndexOf(key);
    if (index < 0) return false;
    auto& bucket = map_array[static_cast<size_t>(index)];
    if (!bucket) bucket = std::make_unique<std::list<SStrVoidPtrPair>>();
    for (const SStrVoidPtrPair& p : *bucket)
      if (p.key == key) return false;
    bucket->push_back(SStrVoidPtrPair{key, value});
    push_back(std::move(key));
    return true;
  }

  T* GetMember(const std::wstring& key) const {
    const long index = IndexOf(key);
    if (index < 0) return nullptr;
    const auto& bucket = map_array[static_cast<size_t>(index)];
    if (!bucket) return nullptr;
    for (const SStrVoidPtrPair& p : *bucket)
      if (p.key == key) return p.ptr;
    return nullptr;
  }

  bool RemoveAllKey(bool deleteValues) {
    if (map_array.empty() || hf == nullptr || prime < 1) return false;
    bool removed = false;
    for (const std::wstring& key : static_cast<const std::list<std::wstring>&>(*this)) {
      const long index = IndexOf(key);
      if (index < 0) continue;
      auto& bucket = map_array[static_cast<size_t>(index)];
      if (!bucket) continue;
      for (SStrVoidPtrPair& p : *bucket) {
        // Interfaces are counted, not owned: their holder releases them.
        if constexpr (!std::is_abstract_v<T>)
          if (deleteValues && p.ptr != nullptr) delete p.ptr;
        removed = true;
      }
      bucket.reset();
    }
    clear();
    return removed;
  }

  static long PickPrime(long size) {
    static const long primes[] = {1009, 5009, 10009, 20011, 50021, 100003, 200003, 500009};
    for (long p : primes)
      if (p >= size) return p;
    return primes[std::size(primes) - 1];
  }

 private:
  struct SStrVoidPtrPair {
    std::wstring key;
    T* ptr;
  };

  long IndexOf(const std::wstring& key) const {
    if (map_array.empty() || hf == nullptr || prime < 1 || key.empty()) return -1;
    const long index = hf(key, prime);
    return (index < 0 || index >= prime) ? -1 : index;
  }

  long prime;
  HashFunction hf;
  std::vector<std::unique_ptr<std::list<SStrVoidPtrPair>>> map_array;
};
