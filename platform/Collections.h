// MFC-shaped containers over std containers, for interfaces that name them.
// New internal code uses std types directly.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "CString.h"

template <class T>
class CArray {
public:
    int GetSize() const { return static_cast<int>(m_v.size()); }
    int GetCount() const { return GetSize(); }
    int GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return m_v.empty(); }
    void SetSize(int n) { m_v.resize(n < 0 ? 0 : static_cast<size_t>(n)); }
    void RemoveAll() { m_v.clear(); }
    int Add(const T& v) { m_v.push_back(v); return GetSize() - 1; }
    void Append(const CArray& other) { m_v.insert(m_v.end(), other.m_v.begin(), other.m_v.end()); }
    void Copy(const CArray& other) { m_v = other.m_v; }
    const T& GetAt(int i) const { return m_v.at(static_cast<size_t>(i)); }
    T& ElementAt(int i) { return m_v.at(static_cast<size_t>(i)); }
    void SetAt(int i, const T& v) { m_v.at(static_cast<size_t>(i)) = v; }
    void SetAtGrow(int i, const T& v) { if (i >= GetSize()) SetSize(i + 1); m_v[static_cast<size_t>(i)] = v; }
    void InsertAt(int i, const T& v, int count = 1) { m_v.insert(m_v.begin() + i, static_cast<size_t>(count), v); }
    void RemoveAt(int i, int count = 1) { m_v.erase(m_v.begin() + i, m_v.begin() + i + count); }
    T* GetData() { return m_v.data(); }
    const T* GetData() const { return m_v.data(); }
    T& operator[](int i) { return m_v.at(static_cast<size_t>(i)); }
    const T& operator[](int i) const { return m_v.at(static_cast<size_t>(i)); }

    std::vector<T>& vec() { return m_v; }
    const std::vector<T>& vec() const { return m_v; }
    auto begin() { return m_v.begin(); }
    auto end() { return m_v.end(); }
    auto begin() const { return m_v.begin(); }
    auto end() const { return m_v.end(); }

private:
    std::vector<T> m_v;
};

using CStringArray = CArray<CString>;
// Byte buffers hold whole file and reply bodies, which may pass 2 GiB: their
// sizes and positions are 64-bit (as on a 64-bit MFC build, where they are
// INT_PTR), so no length turns negative on the way to a write.
class CByteArray : public CArray<uint8_t> {
public:
    int64_t GetSize() const { return static_cast<int64_t>(vec().size()); }
    int64_t GetCount() const { return GetSize(); }
    int64_t GetUpperBound() const { return GetSize() - 1; }
    void SetSize(int64_t n) { vec().resize(n < 0 ? 0 : static_cast<size_t>(n)); }
    int64_t Add(uint8_t v) { vec().push_back(v); return GetSize() - 1; }
    uint8_t GetAt(int64_t i) const { return vec().at(static_cast<size_t>(i)); }
    uint8_t& ElementAt(int64_t i) { return vec().at(static_cast<size_t>(i)); }
    void SetAt(int64_t i, uint8_t v) { vec().at(static_cast<size_t>(i)) = v; }
    uint8_t& operator[](int64_t i) { return vec().at(static_cast<size_t>(i)); }
    const uint8_t& operator[](int64_t i) const { return vec().at(static_cast<size_t>(i)); }
};
using CDWordArray = CArray<uint32_t>;
using CUIntArray = CArray<unsigned int>;
using CWordArray = CArray<uint16_t>;

// Ordered by key, so iteration is deterministic (MFC's hash order is not
// something any caller may rely on).
template <class K, class V>
class CMap {
public:
    int GetCount() const { return static_cast<int>(m_m.size()); }
    int GetSize() const { return GetCount(); }
    bool IsEmpty() const { return m_m.empty(); }
    void RemoveAll() { m_m.clear(); }
    void SetAt(const K& k, const V& v) { m_m[k] = v; }
    bool Lookup(const K& k, V& out) const
    {
        auto it = m_m.find(k);
        if (it == m_m.end()) return false;
        out = it->second;
        return true;
    }
    bool RemoveKey(const K& k) { return m_m.erase(k) > 0; }
    V& operator[](const K& k) { return m_m[k]; }

    std::map<K, V>& map() { return m_m; }
    const std::map<K, V>& map() const { return m_m; }
    auto begin() { return m_m.begin(); }
    auto end() { return m_m.end(); }
    auto begin() const { return m_m.begin(); }
    auto end() const { return m_m.end(); }

private:
    std::map<K, V> m_m;
};

using CMapStringToString = CMap<CString, CString>;
