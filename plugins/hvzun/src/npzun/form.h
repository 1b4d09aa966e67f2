// multipart/form-data bodies of the service's CGI requests: text fields
// only, serialised into one buffer whose size is known before it is
// written. Any thread; objects are not shared between threads.
#ifndef NPZUN_FORM_H
#define NPZUN_FORM_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>

// The kind of a multipart body; stored and copied only.
using SUBTYPE = int32_t;
constexpr SUBTYPE SUBTYPE_FORM_DATA = 10;  // the package root

class CFormItem {
public:
    explicit CFormItem(const std::string& name);
    virtual ~CFormItem() = default;

    // Writes the window [offset, offset + length) of the item's bytes (cut
    // at the end); false, with written 0, for length < 1, a negative offset
    // or an offset at or past the size.
    virtual bool GetItemData(char* buf, long offset, long length, long& written);
    // The number of bytes the item serialises to.
    virtual long ItemSize() = 0;
    virtual bool good() const { return true; }
    virtual std::unique_ptr<CFormItem> Clone() const = 0;
    virtual const std::string& GetItemName() const { return m_itemName; }
    // Writes the window [offset, offset + length) of the item's bytes into
    // buf; sets and answers `written`.
    virtual long WriteItemDataToBuffer(char* buf, long offset, long length, long& written) = 0;
    // Copies the name and the size cache.
    virtual void Assign(const CFormItem& other);

protected:
    CFormItem(const CFormItem&) = default;
    CFormItem& operator=(const CFormItem&) = default;

    std::string m_itemName;
    bool m_bSizeValid = false;
    int64_t m_size = 0;
};

// One text field:
//   Content-Disposition: form-data; name="<name>" CR LF CR LF <value> CR LF
// The name and the value are taken up to their first NUL.
class CTextFormItem : public CFormItem {
public:
    CTextFormItem(const std::string& name, const std::string& value);
    CTextFormItem(const CTextFormItem&) = default;

    long ItemSize() override;
    std::unique_ptr<CFormItem> Clone() const override;
    long WriteItemDataToBuffer(char* buf, long offset, long length, long& written) override;
    void Assign(const CFormItem& other) override;
    virtual std::string GetHeader() const;

    const std::string& GetValue() const { return m_value; }

private:
    std::string Bytes() const;

    std::string m_value;
};

// A multipart body: "--" B CR LF before each child's bytes, "--" B "--" CR
// LF after the last; no bytes at all without children.
class CMultipartFormItem : public CFormItem {
public:
    // The boundary given is replaced by a generated one.
    CMultipartFormItem(const std::string& boundary, SUBTYPE subtype);
    CMultipartFormItem(const CMultipartFormItem& other);
    CMultipartFormItem& operator=(const CMultipartFormItem&) = delete;

    // Appends a copy of the item: -1 (nothing added) for an empty name,
    // else the new number of items.
    int AddItem(const CFormItem& item);

    long ItemSize() override;
    bool good() const override;
    std::unique_ptr<CFormItem> Clone() const override;
    long WriteItemDataToBuffer(char* buf, long offset, long length, long& written) override;
    void Assign(const CFormItem& other) override;

    const std::string& GetBoundary() const { return m_boundary; }
    SUBTYPE GetSubtype() const { return m_subtype; }

private:
    // "------------HVZUNPlugin.Package.Partition.<address>.<low>.<high>"
    // with this item's address and the two halves of PR_Now().
    std::string GenarateBoundary() const;
    std::string OpeningLine() const;
    std::string ClosingLine() const;

    SUBTYPE m_subtype;
    std::string m_boundary;
    std::list<std::unique_ptr<CFormItem>> m_items;
};

// The body of one request: text fields under a root with a fresh boundary.
class CPackage {
public:
    CPackage();
    virtual ~CPackage() = default;
    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    // -1 for an empty name, else the number of fields.
    int AddTextFormItem(const std::string& name, const std::string& value);
    long Size();
    // Writes the window [offset, offset + length) of the body, cut at
    // Size(); answers the bytes written: 0 for a null buf, length <= 0, a
    // negative offset or an offset at or past Size().
    long GetPkgData(char* buf, long offset, long length);
    // For "Content-Type: multipart/form-data; boundary=<it>".
    const std::string& GetBoundary() const { return m_root.GetBoundary(); }

private:
    CMultipartFormItem m_root;
};

#endif
