// A keyed queue of owned pointers: a value put under a key that is still
// waiting replaces the older value in place (the older one is destroyed),
// and keys are served oldest first.
#ifndef VX_CONTAINER_H
#define VX_CONTAINER_H

#include <cassert>
#include <deque>
#include <map>

namespace vx {

template <class Key, class Value>
class CMapQueue {
public:
    using key_type = Key;
    using value_type = Value;

    CMapQueue() = default;
    CMapQueue(const CMapQueue&) = delete;
    CMapQueue& operator=(const CMapQueue&) = delete;
    // Frees the containers, not the values.
    ~CMapQueue() = default;

    // A new key goes to the front; a waiting key keeps its place and its old
    // value is destroyed. Answers the stored value.
    Value& push_front(const Value& value, const Key& key)
    {
        auto it = m_map.find(key);
        if (it == m_map.end()) {
            m_keyDeque.push_front(key);
            it = m_map.emplace(key, value).first;
        } else {
            if (it->second && it->second != value)
                delete it->second;
            it->second = value;
        }
        return it->second;
    }

    // The value of the oldest key.
    Value& back()
    {
        assert(m_map.size() > 0 && m_keyDeque.size() == m_map.size());
        return m_map.find(m_keyDeque.back())->second;
    }

    // Removes the oldest key; its value is not destroyed.
    void pop_back()
    {
        assert(m_map.size() > 0 && m_keyDeque.size() == m_map.size());
        m_map.erase(m_keyDeque.back());
        m_keyDeque.pop_back();
    }

    // Empties the queue, destroying the values when asked (null ones skipped).
    void clear(bool destroyValues)
    {
        if (destroyValues) {
            for (auto& entry : m_map)
                delete entry.second;
        }
        m_map.clear();
        m_keyDeque.clear();
    }

    std::size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }

private:
    std::map<Key, Value> m_map;
    std::deque<Key> m_keyDeque; // newest at the front, oldest at the back
};

} // namespace vx

#endif
