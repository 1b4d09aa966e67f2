/*
 * Serialises form fields as a multipart body that can be read in blocks of any size without being
 * assembled whole. CPackage passes its calls to a root CMultipartFormItem, which owns clones of
 * the added items; GetItemData checks and clips the requested window, then WriteItemDataToBuffer
 * copies the parts that fall into it. ItemSize must agree to the byte with what is written,
 * because the position of each part is summed from the sizes before it. Sizes are cached, so a
 * change of content must clear m_bSizeValid or bring a matching size.
 */
#include "npzun/form.h"

#include "vx/vx_tools.h"

#include <prtime.h>

#include <algorithm>
#include <cstring>

namespace {

// Copies the part of the window [offset, offset + length) of the output
// that falls into a segment of `size` bytes starting at output position
// `start`; `bytes` writes `count` bytes of the segment from segment offset
// `from` to `dst`. Answers the bytes copied.
template <class Bytes>
long copySegment(char* buf, long offset, long length, long start, long size, Bytes&& bytes)
{
    // Example: window offset 10, length 20 and a segment at 25 of size 40 overlap from 25 to 30,
    // so 5 bytes from segment offset 0 go to buf + 15.
    const long from = std::max(offset, start);
    const long to = std::min(offset + length, start + size);
    if (from >= to)
        return 0;
    bytes(buf + (from - offset), from - start, to - from);
    return to - from;
}

long copyText(char* buf, long offset, long length, long start, const std::string& text)
{
    return copySegment(buf, offset, length, start, static_cast<long>(text.size()),
                       [&](char* dst, long from, long count) {
                           std::memcpy(dst, text.data() + from, static_cast<size_t>(count));
                       });
}

std::string upToNul(const std::string& s)
{
    // Going through c_str() cuts at the first NUL: the three bytes 'a', NUL, 'b' become "a".
    return std::string(s.c_str());
}

} // namespace

// --- CFormItem ---

CFormItem::CFormItem(const std::string& name) : m_itemName(upToNul(name)) {}

bool CFormItem::GetItemData(char* buf, long offset, long length, long& written)
{
    // Set before the checks, so a refused call reports 0 bytes. An offset equal to the size is
    // refused too, which is how a reader meets the end.
    written = 0;
    const long size = ItemSize();
    if (!buf || length < 1 || offset < 0 || offset >= size)
        return false;
    // Compares with the rest instead of computing offset + length, which could overflow for a huge
    // length.
    length = std::min(length, size - offset);
    WriteItemDataToBuffer(buf, offset, length, written);
    return true;
}

void CFormItem::Assign(const CFormItem& other)
{
    m_itemName = other.m_itemName;
    m_bSizeValid = other.m_bSizeValid;
    m_size = other.m_size;
}

// --- CTextFormItem ---

CTextFormItem::CTextFormItem(const std::string& name, const std::string& value)
    : CFormItem(name), m_value(upToNul(value))
{
}

std::string CTextFormItem::GetHeader() const
{
    // The empty line after the header separates it from the value.
    return "Content-Disposition: form-data; name=\"" + m_itemName + "\"\r\n\r\n";
}

std::string CTextFormItem::Bytes() const
{
    // The final CR LF puts the next boundary at the start of a line. Name "a" with value "hi"
    // gives 44 header bytes + 2 + 2 = 48.
    return GetHeader() + m_value + "\r\n";
}

long CTextFormItem::ItemSize()
{
    if (!m_bSizeValid) {
        m_size = static_cast<int64_t>(Bytes().size());
        m_bSizeValid = true;
    }
    return static_cast<long>(m_size);
}

std::unique_ptr<CFormItem> CTextFormItem::Clone() const
{
    return std::make_unique<CTextFormItem>(*this);
}

long CTextFormItem::WriteItemDataToBuffer(char* buf, long offset, long length, long& written)
{
    written = 0;
    const long size = ItemSize();
    if (!buf || length < 1 || offset < 0 || offset >= size)
        return 0;
    // Clipped here as well, since a multipart parent calls this method without GetItemData. The
    // text is built anew for each block.
    written = copyText(buf, offset, std::min(length, size - offset), 0, Bytes());
    return written;
}

void CTextFormItem::Assign(const CFormItem& other)
{
    CFormItem::Assign(other);
    if (auto* text = dynamic_cast<const CTextFormItem*>(&other))
        m_value = text->m_value;
}

// --- CMultipartFormItem ---

CMultipartFormItem::CMultipartFormItem(const std::string&, SUBTYPE subtype)
    : CFormItem(std::string()), m_subtype(subtype)
{
    m_boundary = GenarateBoundary();
}

CMultipartFormItem::CMultipartFormItem(const CMultipartFormItem& other)
    : CFormItem(other), m_subtype(other.m_subtype), m_boundary(other.m_boundary)
{
    // The items are owned singly, so they are cloned; the boundary is kept, so the copy serialises
    // to the same bytes.
    for (const auto& item : other.m_items)
        m_items.push_back(item->Clone());
}

std::unique_ptr<CFormItem> CMultipartFormItem::Clone() const
{
    return std::make_unique<CMultipartFormItem>(*this);
}

std::string CMultipartFormItem::GenarateBoundary() const
{
    // Mixes the object's address with the low and high 32 bits of the time in microseconds. It is
    // made once and stored, since the size and every block depend on the same text.
    const uint64_t now = static_cast<uint64_t>(PR_Now());
    return "------------HVZUNPlugin.Package.Partition." +
           vx::CTools::ulong2str(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this))) +
           "." + vx::CTools::ulong2str(static_cast<unsigned long>(now & 0xFFFFFFFFu)) + "." +
           vx::CTools::ulong2str(static_cast<unsigned long>(now >> 32));
}

std::string CMultipartFormItem::OpeningLine() const
{
    return "--" + m_boundary + "\r\n";
}

std::string CMultipartFormItem::ClosingLine() const
{
    return "--" + m_boundary + "--\r\n";
}

int CMultipartFormItem::AddItem(const CFormItem& item)
{
    // A part without a name is refused with -1; otherwise the result is the new number of items,
    // not an index.
    if (item.GetItemName().empty())
        return -1;
    // Stores a clone, so the caller may pass a temporary, as AddTextFormItem does.
    m_items.push_back(item.Clone());
    m_bSizeValid = false;
    return static_cast<int>(m_items.size());
}

bool CMultipartFormItem::good() const
{
    return std::all_of(m_items.begin(), m_items.end(),
                       [](const std::unique_ptr<CFormItem>& item) { return item->good(); });
}

long CMultipartFormItem::ItemSize()
{
    // The cached size counts only while the items still report good(); otherwise it is summed
    // again.
    if (m_bSizeValid && good())
        return static_cast<long>(m_size);
    // An empty form is 0 bytes long, without even the closing line.
    if (m_items.empty()) {
        m_size = 0;
        m_bSizeValid = true;
        return 0;
    }
    const long opening = static_cast<long>(OpeningLine().size());
    // The closing line counts once, the opening line once per item. With a 60-character boundary
    // they are 66 and 64 bytes, so two items of 48 give 66 + 2 * (64 + 48) = 290.
    long total = static_cast<long>(ClosingLine().size());
    for (const auto& item : m_items) {
        const long size = item->ItemSize();
        // A negative size is handed up as it is and not cached.
        if (size < 0)
            return size;
        total += opening + size;
    }
    m_size = total;
    m_bSizeValid = true;
    return total;
}

long CMultipartFormItem::WriteItemDataToBuffer(char* buf, long offset, long length, long& written)
{
    written = 0;
    const long size = ItemSize();
    if (!buf || length < 1 || offset < 0 || offset >= size)
        return 0;
    length = std::min(length, size - offset);  // offset + length stays in range
    const std::string opening = OpeningLine();
    // Where the next piece starts in the whole body. It advances past pieces outside the window
    // too, which copy nothing.
    long position = 0;
    for (const auto& item : m_items) {
        written += copyText(buf, offset, length, position, opening);
        position += static_cast<long>(opening.size());
        const long size = item->ItemSize();
        written += copySegment(buf, offset, length, position, size,
                               [&](char* dst, long from, long count) {
                                   // Not used further: copySegment already counts the bytes it
                                   // asked for.
                                   long part = 0;
                                   item->WriteItemDataToBuffer(dst, from, count, part);
                               });
        position += size;
    }
    written += copyText(buf, offset, length, position, ClosingLine());
    return written;
}

void CMultipartFormItem::Assign(const CFormItem& other)
{
    CFormItem::Assign(other);
    auto* multipart = dynamic_cast<const CMultipartFormItem*>(&other);
    // For an item of another type, or itself, only the base fields are taken over.
    if (!multipart || multipart == this)
        return;
    m_subtype = multipart->m_subtype;
    m_boundary = multipart->m_boundary;
    // Cloned into a separate list first, so a clone that throws leaves m_items as it was.
    std::list<std::unique_ptr<CFormItem>> copies;
    for (const auto& item : multipart->m_items)
        copies.push_back(item->Clone());
    m_items.swap(copies);
    m_bSizeValid = false;
}

// --- CPackage ---

CPackage::CPackage() : m_root(std::string(), SUBTYPE_FORM_DATA) {}

int CPackage::AddTextFormItem(const std::string& name, const std::string& value)
{
    return m_root.AddItem(CTextFormItem(name, value));
}

long CPackage::Size()
{
    return m_root.ItemSize();
}

long CPackage::GetPkgData(char* buf, long offset, long length)
{
    long written = 0;
    m_root.GetItemData(buf, offset, length, written);
    // Still 0 when GetItemData refuses, so a caller can add the result to its offset and stop at
    // 0.
    return written;
}
