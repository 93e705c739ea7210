/*
 * Keeps library-made deep copies of item addresses beside a parallel array of pointers to them.
 * The capacity is fixed when the object is made, so those pointers stay valid, and the destructor
 * releases every copy.
 */
#include "Views/watch/ItemAddressCopies.h"

ItemAddressCopies::ItemAddressCopies(std::size_t capacity)
{
    copies.reserve(capacity);
    pointers.reserve(capacity);
}

ItemAddressCopies::~ItemAddressCopies()
{
    for (qelm_s7_item_address& copy : copies)
        qelm_s7_item_address_clear(&copy);
}

bool ItemAddressCopies::append(const qelm_s7_item_address& source)
{
    // Growing would move the records that `pointers` points at.
    if (copies.size() == copies.capacity())
        return false;
    qelm_s7_item_address copy{};
    if (qelm_s7_item_address_copy(&source, &copy) != QELM_S7_OK)
        return false;
    copies.push_back(copy);
    pointers.push_back(&copies.back());
    return true;
}
