/*
 * Tests how the remotable list and the identified name dictionary stream to and from XML, and how
 * the list owns its items. Saved writes a container under a given element name into memory and
 * returns the text; the expected texts show it inside a root element. The load tests read
 * documents written by hand or produced by Saved. They check both the loaded content and what
 * stays in the container after a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtl/exceptions.h"
#include "streaming/stream_error.h"
#include "types/identified_item.h"
#include "types/identified_name_dict.h"
#include "types/remotable_list.h"

namespace nimbrel {
namespace {

std::string Saved(const IXMLSaveLoad& Container, std::string_view Name) {
    TMemoryStream stream;
    TXMLWriter writer(stream);
    Container.SaveToXML(writer, Name);
    writer.SaveToStream();
    return std::string(stream.Bytes());
}

// The item is handed to a list, which frees it. The tests never delete one themselves.
TNamedItem* Named(std::uint64_t Id, const std::string& Name) {
    auto* item = new TNamedItem;
    item->SetID(Id);
    item->SetName(Name);
    return item;
}

TEST(RemotableList, ChildrenAreNamedAfterTheListLessItsLastCharacter) {
    TRemotableList<TNamedItem> list;
    EXPECT_EQ(Saved(list, "items"), "<root><items/></root>");
    list.Add(Named(1, "a"));
    list.Add(Named(2, "b"));
    EXPECT_EQ(Saved(list, "items"),
              "<root><items><item><id>1</id><name>a</name></item>"
              "<item><id>2</id><name>b</name></item></items></root>");
    // The child name only drops the last character, so "entries" gives "entrie".
    EXPECT_EQ(Saved(list, "entries").substr(0, 23), "<root><entries><entrie>");
}

TEST(RemotableList, LoadsOneItemPerChildInDocumentOrder) {
    // The children are named x, item and y, yet each one becomes an item. A field missing from a
    // child, such as the id of the second one, is simply not read.
    TMemoryStream stream(
        "<root><items><x><id>7</id></x><item><name>b</name></item><y><id>9</id></y></items>"
        "</root>");
    TXMLReader reader(stream);
    reader.LoadFromStream();
    TRemotableList<TNamedItem> list;
    list.Add(Named(100, "old"));  // loading replaces the content
    list.LoadFromXML(reader, "items");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0]->ID(), 7u);
    EXPECT_EQ(list[1]->Name(), "b");
    EXPECT_EQ(list[2]->ID(), 9u);

    TMemoryStream empty("<root><items/></root>");
    TXMLReader emptyReader(empty);
    emptyReader.LoadFromStream();
    list.LoadFromXML(emptyReader, "items");
    EXPECT_EQ(list.Count(), 0);
}

TEST(RemotableList, LoadErrorsKeepTheItemsBeforeTheFailingOne) {
    TMemoryStream stream(
        "<root><items><item><id>1</id></item><item><id>x</id></item><item><id>3</id></item>"
        "</items></root>");
    TXMLReader reader(stream);
    reader.LoadFromStream();
    TRemotableList<TNamedItem> list;
    // The second item's id "x" is not a number. That item is freed, the first stays and the third
    // is never read. The save points put the reader's cursor back on root.
    EXPECT_THROW(list.LoadFromXML(reader, "items"), EConvertError);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0]->ID(), 1u);
    EXPECT_EQ(reader.ItemCount(), 1);  // cursor back on "root"

    // The list is cleared before the element is searched for, so a missing element also empties
    // the list.
    try {
        list.LoadFromXML(reader, "events");
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "Node \"events\" is not found");
    }
    EXPECT_EQ(list.Count(), 0);  // cleared before looking for the element
}

TEST(RemotableList, IndexAndOwnership) {
    TRemotableList<TNamedItem> owner;
    owner.Add(Named(1, "a"));
    owner.Add(Named(2, "b"));
    {
        // The view holds the owner's pointers without owning them. Its Delete, Clear and
        // destructor only drop pointers; an owning view would free the owner's items a second
        // time.
        TRemotableList<TNamedItem> view(false);
        view.Add(owner[0]);
        view.Add(owner[1]);
        view.Delete(0);
        view.Clear();
    }  // the view frees nothing
    EXPECT_EQ(owner[0]->Name(), "a");
    owner.Delete(0);
    ASSERT_EQ(owner.Count(), 1);
    EXPECT_EQ(owner[0]->Name(), "b");
    // After one delete, only index 0 remains, so 1 and -1 are both out of bounds.
    EXPECT_THROW(owner[1], EListError);
    EXPECT_THROW(owner[-1], EListError);
    EXPECT_THROW(owner.Delete(5), EListError);
}

TEST(RemotableList, TakeOverMovesTheItemsInOrder) {
    TRemotableList<TNamedItem> page;
    page.Add(Named(3, "c"));
    page.Add(Named(4, "d"));
    TRemotableList<TNamedItem> all;
    all.Add(Named(1, "a"));
    const TNamedItem* moved = page[0];
    // The pointers move and page is left empty, so page's destructor frees nothing that all now
    // owns.
    all.TakeOver(page);
    EXPECT_EQ(page.Count(), 0);
    ASSERT_EQ(all.Count(), 3);
    EXPECT_EQ(all[1], moved);  // the same object, not a copy
    EXPECT_EQ(all[2]->Name(), "d");
    all.Reverse();
    EXPECT_EQ(all[0]->Name(), "d");
    EXPECT_EQ(all[2]->Name(), "a");
}  // each item freed once, by its new owner

TEST(IdentifiedNameDict, EntriesHoldKeyAndValue) {
    TIdentifiedNameDict<std::uint64_t> users;
    // The largest 64-bit key is written with all its digits, and "&" is escaped in the value.
    users.Add(18446744073709551615u, "root & co");
    EXPECT_EQ(Saved(users, "items"),
              "<root><items><item><key>18446744073709551615</key><value>root &amp; co</value>"
              "</item></items></root>");

    TIdentifiedNameDict<std::uint32_t> procs;
    procs.Add(4294967295u, "init");
    procs.Add(2, "bash");
    TMemoryStream stream(Saved(procs, "items"));
    TXMLReader reader(stream);
    reader.LoadFromStream();
    TIdentifiedNameDict<std::uint32_t> back;
    // Loading first replaces the stale entry, so key 77 is gone afterwards.
    back.Add(77, "stale");
    back.LoadFromXML(reader, "items");
    EXPECT_EQ(back.Count(), 2);
    std::string name;
    EXPECT_TRUE(back.TryGetValue(4294967295u, name));
    EXPECT_EQ(name, "init");
    EXPECT_FALSE(back.TryGetValue(77, name));
}

TEST(IdentifiedNameDict, DuplicateKeysFailOnTheSecondEntry) {
    TMemoryStream stream(
        "<root><items><item><key>5</key><value>a</value></item>"
        "<item><key>6</key><value>b</value></item>"
        "<item><key>5</key><value>c</value></item></items></root>");
    TXMLReader reader(stream);
    reader.LoadFromStream();
    TIdentifiedNameDict<std::uint64_t> dict;
    // Keys 5 and 6 load, and the third entry repeats key 5 and throws. The entries before it stay
    // with their first values, and Add of an existing key throws the same way.
    try {
        dict.LoadFromXML(reader, "items");
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Duplicates not allowed");
    }
    EXPECT_EQ(dict.Count(), 2);
    std::string name;
    ASSERT_TRUE(dict.TryGetValue(5, name));
    EXPECT_EQ(name, "a");
    EXPECT_THROW(dict.Add(6, "again"), EListError);
}

}  // namespace
}  // namespace nimbrel
