// Doubly linked lists with a sentinel: the source's operation queue and a stream's sample and
// token queues. ComPtrList holds one reference on every non-null item it stores. A list keeps a
// few unlinked nodes for its next items, so that a queue in steady use allocates nothing.
#pragma once

#include <new>

#include "platform.h"

namespace MediaFoundationSamples {

template <class T>
class List {
public:
    struct Node {
        Node* Prev;
        Node* Next;
        T Item;
        Node() : Prev(nullptr), Next(nullptr), Item() {}
        explicit Node(T item) : Prev(nullptr), Next(nullptr), Item(item) {}
    };

    List()
    {
        Anchor.Prev = &Anchor;
        Anchor.Next = &Anchor;
    }
    virtual ~List()
    {
        List::RemoveAll();
        while (Spare) {
            Node* next = Spare->Next;
            delete Spare;
            Spare = next;
        }
    }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    virtual HRESULT LinkAfter(T item, Node* node)
    {
        if (!node)
            return E_POINTER;
        Node* fresh = Spare;
        if (fresh) {
            Spare = fresh->Next;
            --SpareCount;
            fresh->Item = item;
        } else {
            fresh = new (std::nothrow) Node(item);
            if (!fresh)
                return E_OUTOFMEMORY;
        }
        fresh->Prev = node;
        fresh->Next = node->Next;
        node->Next->Prev = fresh;
        node->Next = fresh;
        ++Count;
        return S_OK;
    }

    virtual HRESULT ItemOf(Node* node, T* item)
    {
        if (!node || !item)
            return E_POINTER;
        *item = node->Item;
        return S_OK;
    }

    virtual HRESULT Unlink(Node* node, T* item)
    {
        if (!node)
            return E_POINTER;
        if (node == &Anchor)
            return E_INVALIDARG;
        node->Prev->Next = node->Next;
        node->Next->Prev = node->Prev;
        if (item)
            *item = node->Item;
        Recycle(node);
        --Count;
        return S_OK;
    }

    virtual void RemoveAll()
    {
        Node* node = Anchor.Next;
        while (node != &Anchor) {
            Node* next = node->Next;
            Recycle(node);
            node = next;
        }
        Anchor.Prev = Anchor.Next = &Anchor;
        Count = 0;
    }

    HRESULT InsertBack(T item) { return LinkAfter(item, Anchor.Prev); }
    HRESULT GetFront(T* item) { return ItemOf(Anchor.Next, item); }
    HRESULT RemoveFront(T* item) { return Unlink(Anchor.Next, item); }
    HRESULT RemoveBack(T* item) { return Unlink(Anchor.Prev, item); }
    // Unlinks the first node holding the item; false when none does.
    bool Remove(T item)
    {
        for (Node* node = Anchor.Next; node != &Anchor; node = node->Next) {
            if (node->Item == item)
                return SUCCEEDED(Unlink(node, nullptr));
        }
        return false;
    }
    uint32_t GetCount() const { return Count; }
    bool IsEmpty() const { return Count == 0; }

protected:
    Node Anchor;
    uint32_t Count = 0;

private:
    // Unlinked nodes kept for reuse, at most MaxSpare, chained through Next.
    static constexpr uint32_t MaxSpare = 16;
    void Recycle(Node* node)
    {
        if (SpareCount >= MaxSpare) {
            delete node;
            return;
        }
        node->Item = T();
        node->Prev = nullptr;
        node->Next = Spare;
        Spare = node;
        ++SpareCount;
    }
    Node* Spare = nullptr;
    uint32_t SpareCount = 0;
};

template <class T, bool NullOk = false>
class ComPtrList : public List<T*> {
    using Base = List<T*>;

public:
    using Node = typename Base::Node;

    ~ComPtrList() override { ComPtrList::RemoveAll(); }

    HRESULT LinkAfter(T* item, Node* node) override
    {
        if (!item && !NullOk)
            return E_POINTER;
        if (item)
            item->AddRef();
        HRESULT hr = Base::LinkAfter(item, node);
        if (FAILED(hr) && item)
            item->Release();
        return hr;
    }

    // A null item leaves the out-pointer untouched.
    HRESULT ItemOf(Node* node, T** item) override
    {
        if (!node)
            return E_POINTER;
        if (node->Item) {
            if (!item)
                return E_POINTER;
            node->Item->AddRef();
            *item = node->Item;
        }
        return S_OK;
    }

    HRESULT Unlink(Node* node, T** item) override
    {
        T* stored = nullptr;
        HRESULT hr = Base::Unlink(node, &stored);
        if (FAILED(hr))
            return hr;
        // The list's reference goes to the caller, or is dropped.
        if (stored) {
            if (item)
                *item = stored;
            else
                stored->Release();
        }
        return S_OK;
    }

    void RemoveAll() override
    {
        for (Node* node = this->Anchor.Next; node != &this->Anchor; node = node->Next) {
            if (node->Item)
                node->Item->Release();
        }
        Base::RemoveAll();
    }
};

} // namespace MediaFoundationSamples
