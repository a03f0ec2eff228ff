/*
 * Tests models built on JsonObject and JsonArray. A subclass declares its fields with InsertValue
 * in its constructor, giving each a default whose type becomes the field's type and, for text, a
 * length bound, and keeps the returned JsonField pointers. FromJsonString fills declared fields
 * from a text while checking types, ranges, nesting depth and overall length. ToJsonString writes
 * every field back in declaration order, and CloneFrom and Equals walk nested objects and arrays.
 * A JsonArray makes its elements through CreateItem, and ValidateCount lets a subclass reject a
 * parsed element count.
 */
#include "platform/json_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Inner : JsonObject {
  Inner() : level(InsertValue("level", int32_t{5}, false)) {}
  JsonField* level;
};

struct Item : JsonObject {
  // A bound of 65 leaves 64 characters. Doc's bound of 9 shows the terminator is counted:
  // "12345678" fits and "123456789" fails.
  Item() : name(InsertValue("name", "", 65, false)), role(InsertValue("role", int32_t{-1}, false)) {}
  JsonField* name;
  JsonField* role;
};

struct Items : JsonArray {
  // true makes this array own the items it creates, unlike Loose below.
  Items() : JsonArray(true) {}
  JsonObject* CreateItem() override { return new Item(); }
};

// Fails the parse unless it holds exactly two items.
struct Pair : Items {
  // Returning true fails the parse, so any count but 2 is rejected.
  bool ValidateCount() override { return GetCount() != 2; }
};

struct Doc : JsonObject {
  // Members are initialised in declaration order. innerModel and listModel are declared above the
  // field pointers, so they are built before InsertValue takes their addresses.
  Doc()
      : text(InsertValue("text", "dflt", 9, false)),
        number(InsertValue("number", int32_t{7}, false)),
        count(InsertValue("count", uint32_t{60}, false)),
        small(InsertValue("small", uint8_t{3}, false)),
        flag(InsertValue("flag", true, false)),
        inner(InsertValue("inner", &innerModel, false)),
        list(InsertValue("list", &listModel, false)) {}
  Inner innerModel;
  Items listModel;
  JsonField* text;
  JsonField* number;
  JsonField* count;
  JsonField* small;
  JsonField* flag;
  JsonField* inner;
  JsonField* list;
};

TEST(JsonModel, DeclaredDefaultsAndParsedValues) {
  Doc doc;
  EXPECT_STREQ(doc.text->GetString(), "dflt");
  EXPECT_EQ(doc.number->GetInt(), 7);
  EXPECT_EQ(doc.count->GetUInt(), 60u);
  EXPECT_EQ(doc.small->GetUChar(), 3);
  EXPECT_TRUE(doc.flag->GetBool());
  // A declared default is not a value: IsNull stays true until a parse or a setter gives one.
  EXPECT_TRUE(doc.number->IsNull());

  // Each type's extremes pass: INT32_MIN, 4294967295 for uint32, 255 for uint8, and 8 characters
  // for the text bounded by 9. The unknown key is skipped however deeply it nests.
  ASSERT_TRUE(doc.FromJsonString(R"({"text":"12345678","number":-2147483648,"count":4294967295,"small":255,)"
                                 R"("flag":false,"inner":{"level":-1},"list":[{"name":"a","role":0},{"name":"b"}],)"
                                 R"("unknown":{"deep":[1,2,3]}})",
                                 -1));
  EXPECT_STREQ(doc.text->GetString(), "12345678");
  EXPECT_EQ(doc.number->GetInt(), INT32_MIN);
  EXPECT_EQ(doc.count->GetUInt(), 4294967295u);
  EXPECT_EQ(doc.small->GetUChar(), 255);
  EXPECT_FALSE(doc.flag->GetBool());
  EXPECT_EQ(doc.innerModel.level->GetInt(), -1);
  ASSERT_EQ(doc.listModel.GetCount(), 2);
  const Item* second = static_cast<Item*>(doc.listModel.GetItem(1));
  EXPECT_STREQ(second->name->GetString(), "b");
  // The second item omits role, so it keeps the default -1 with IsNull true.
  EXPECT_EQ(second->role->GetInt(), -1);
  EXPECT_TRUE(second->role->IsNull());
  EXPECT_FALSE(doc.number->IsNull());
  // Reading a field as another type gives zero, not its bits.
  EXPECT_EQ(doc.count->GetInt(), 0);
  EXPECT_STREQ(doc.number->GetString(), "");
}

TEST(JsonModel, MissingKeysAndNullKeepTheCurrentValue) {
  Doc doc;
  ASSERT_TRUE(doc.FromJsonString(R"({"number":11})", -1));
  // Keys absent from the later text, or given as null, keep the value from the earlier parse.
  ASSERT_TRUE(doc.FromJsonString(R"({"text":"new","number":null})", -1));
  EXPECT_EQ(doc.number->GetInt(), 11);
  EXPECT_STREQ(doc.text->GetString(), "new");
  EXPECT_TRUE(doc.small->IsNull());
  EXPECT_EQ(doc.small->GetUChar(), 3);
}

TEST(JsonModel, WrongTypesAndRangesFail) {
  // Each document fails for one reason. These are a string for an int, a fraction, 2147483648 one
  // over INT32_MAX, a negative or 4294967296 for uint32, 256 or -1 for uint8, 1 for a bool, and 9
  // characters over the bound. The rest are an array where an object is due and the reverse, a
  // wrong type inside a nested object or array element, a top level that is not an object, and
  // 1e400 beyond double range.
  const char* documents[] = {
      R"({"number":"7"})",        R"({"number":1.5})",      R"({"number":2147483648})",
      R"({"count":-1})",          R"({"count":4294967296})", R"({"small":256})",
      R"({"small":-1})",          R"({"flag":1})",          R"({"text":5})",
      R"({"text":"123456789"})",  R"({"inner":[]})",        R"({"inner":{"level":true}})",
      R"({"list":{}})",           R"({"list":[{"role":"x"}]})", R"([])",
      R"("text")",                R"({"number":1e400})",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    Doc doc;
    EXPECT_FALSE(doc.FromJsonString(text, -1));
  }
}

TEST(JsonModel, MalformedDeepAndHugeTextsFail) {
  // 33 levels fail. Below, 31 brackets inside the object make 32 levels and pass while 32 brackets
  // make 33 and fail, so the cap is 32 levels counting the outer object.
  const std::string deep = std::string(33, '[') + std::string(33, ']');
  const std::string deepInString = R"({"text":")" + std::string(40, '[') + R"("})";
  // Over 300 KiB fails even though the padded key is unknown, so the text's size is bounded
  // whatever its keys.
  const std::string huge = R"({"text":"a","pad":")" + std::string(300 * 1024, ' ') + R"("})";
  // Empty text, an unclosed object, a missing value, a trailing comma, trailing text, two objects
  // and a misspelt literal.
  const std::string texts[] = {"", "{", R"({"number":})", R"({"number":1,})", "{} x", "{}{}", "nul", deep, huge};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    Doc doc;
    EXPECT_FALSE(doc.FromJsonString(text.c_str(), -1));
  }
  Doc doc;
  EXPECT_FALSE(doc.FromJsonString(nullptr, -1));
  // -1 means the text ends at its NUL; -2 is refused.
  EXPECT_FALSE(doc.FromJsonString("{}", -2));
  // Brackets inside a string do not count as nesting.
  struct Wide : JsonObject {
    // Wide's text field has a bound of 65, so the 40 brackets fit as a value.
    Wide() { InsertValue("text", "", 65, false); }
  } wide;
  EXPECT_TRUE(wide.FromJsonString(deepInString.c_str(), -1));
  // Nesting up to the cap parses (here in a key the model ignores).
  const std::string atCap = R"({"unknown":)" + std::string(31, '[') + std::string(31, ']') + "}";
  const std::string overCap = R"({"unknown":)" + std::string(32, '[') + std::string(32, ']') + "}";
  EXPECT_TRUE(doc.FromJsonString(atCap.c_str(), -1));
  EXPECT_FALSE(doc.FromJsonString(overCap.c_str(), -1));
}

TEST(JsonModel, LengthBoundsTheText) {
  Doc doc;
  const char text[] = R"({"number":5}{"number":6})";
  // {"number":5} is exactly 12 characters. 12 stops after the first object, 11 drops its closing
  // brace, and 13 takes the second object's opening brace as trailing text.
  ASSERT_TRUE(doc.FromJsonString(text, 12));
  EXPECT_EQ(doc.number->GetInt(), 5);
  EXPECT_FALSE(doc.FromJsonString(text, 11));
  EXPECT_FALSE(doc.FromJsonString(text, 13));
}

TEST(JsonModel, CloneFromAndEqualsCoverNestedFields) {
  Doc source;
  ASSERT_TRUE(source.FromJsonString(R"({"text":"t","number":1,"inner":{"level":9},"list":[{"name":"x","role":30}]})", -1));
  Doc copy;
  EXPECT_FALSE(copy.Equals(&source));
  ASSERT_TRUE(copy.CloneFrom(&source));
  EXPECT_TRUE(copy.Equals(&source));
  EXPECT_TRUE(source.Equals(&copy));
  EXPECT_FALSE(copy.number->IsNull());
  // source never set count, so the clone carries the has-value flags as they were.
  EXPECT_TRUE(copy.count->IsNull());
  EXPECT_EQ(copy.innerModel.level->GetInt(), 9);
  ASSERT_EQ(copy.listModel.GetCount(), 1);

  // A change in a nested object, or in an array element, breaks equality on its own.
  copy.innerModel.level->SetInt(8);
  EXPECT_FALSE(copy.Equals(&source));
  copy.innerModel.level->SetInt(9);
  static_cast<Item*>(copy.listModel.GetItem(0))->role->SetInt(40);
  EXPECT_FALSE(copy.Equals(&source));

  // Has-value flags do not take part in the comparison.
  Doc fresh;
  Doc set;
  set.number->SetInt(7);
  EXPECT_TRUE(fresh.Equals(&set));

  Inner other;
  // CloneFrom and Equals refuse a model of another type, here Inner, and a null one.
  EXPECT_FALSE(copy.CloneFrom(&other));
  EXPECT_FALSE(copy.Equals(&other));
  EXPECT_FALSE(copy.CloneFrom(nullptr));
  EXPECT_FALSE(copy.Equals(nullptr));
}

TEST(JsonModel, SettersCheckTypeAndTextLength) {
  Doc doc;
  // A setter for another type fails, since number holds an int32.
  EXPECT_FALSE(doc.number->SetUInt(1));
  EXPECT_FALSE(doc.text->SetString("123456789"));
  EXPECT_TRUE(doc.text->SetString("12345678"));
  // nullptr is refused and the earlier text stays.
  EXPECT_FALSE(doc.text->SetString(nullptr));
  EXPECT_STREQ(doc.text->GetString(), "12345678");
  // A name already declared gives nullptr.
  EXPECT_EQ(doc.InsertValue("number", int32_t{1}, false), nullptr);
}

TEST(JsonModel, SerialisesCompactTextInDeclarationOrder) {
  Doc doc;
  ASSERT_TRUE(doc.FromJsonString(R"({"list":[{"name":"a\"b","role":100}]})", -1));
  char buffer[256];
  const std::string expected =
      R"({"text":"dflt","number":7,"count":60,"small":3,"flag":true,"inner":{"level":5},)"
      R"("list":[{"name":"a\"b","role":100}]})";
  // Fields never parsed are written with their defaults. The result is the length written, not
  // counting the terminator.
  ASSERT_EQ(doc.ToJsonString(buffer, sizeof buffer), static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(buffer), expected);
  // A buffer exactly as long as the text has no room for the terminating NUL, so the call returns
  // -1; one more byte fits.
  EXPECT_EQ(doc.ToJsonString(buffer, static_cast<int>(expected.size())), -1);
  EXPECT_EQ(doc.ToJsonString(buffer, static_cast<int>(expected.size()) + 1), static_cast<int>(expected.size()));
  EXPECT_EQ(doc.ToJsonString(nullptr, 10), -1);
}

TEST(JsonArray, ParsedElementsInOrderFailuresDropped) {
  Items items;
  // The element with a wrong-typed role is dropped; the others stay, and the
  // parse reports the failure.
  EXPECT_FALSE(items.FromJsonString(R"([{"name":"a"},{"name":"b","role":"x"},{"name":"c","role":255}])", -1));
  // role 255 fits the int field, so "c" stays.
  ASSERT_EQ(items.GetCount(), 2);
  EXPECT_STREQ(static_cast<Item*>(items.GetItem(0))->name->GetString(), "a");
  EXPECT_STREQ(static_cast<Item*>(items.GetItem(1))->name->GetString(), "c");
  // A new parse replaces the content.
  ASSERT_TRUE(items.FromJsonString(R"([{"name":"z"}])", -1));
  ASSERT_EQ(items.GetCount(), 1);
  EXPECT_STREQ(static_cast<Item*>(items.GetItem(0))->name->GetString(), "z");
  // An element that is not an object is dropped, leaving 0 elements, and GetItem past the end
  // returns nullptr.
  EXPECT_FALSE(items.FromJsonString(R"([1])", -1));
  EXPECT_EQ(items.GetCount(), 0);
  EXPECT_EQ(items.GetItem(0), nullptr);

  std::string many = "[";
  // 1025 elements are over the cap. The parse fails and clears every element, not only the extras.
  for (int i = 0; i < 1025; ++i) many += i == 0 ? "{}" : ",{}";
  many += "]";
  EXPECT_FALSE(items.FromJsonString(many.c_str(), -1));
  EXPECT_EQ(items.GetCount(), 0);

  Pair pair;
  // Pair's ValidateCount rejects a single element.
  EXPECT_FALSE(pair.FromJsonString(R"([{}])", -1));
  EXPECT_TRUE(pair.FromJsonString(R"([{},{}])", -1));
}

TEST(JsonArray, OwnershipAddRemoveCloneEquals) {
  Item outside;
  // An array that does not own what it is given leaves it alone.
  struct Loose : JsonArray {
    Loose() : JsonArray(false) {}
    JsonObject* CreateItem() override { return new Item(); }
  };
  {
    Loose loose;
    ASSERT_TRUE(loose.Add(&outside));
    // Adding an element already held fails, as does adding nullptr; removing one not held fails
    // too.
    EXPECT_FALSE(loose.Add(&outside));
    EXPECT_FALSE(loose.Add(nullptr));
    ASSERT_TRUE(loose.Remove(&outside));
    EXPECT_FALSE(loose.Remove(&outside));
    ASSERT_TRUE(loose.Add(&outside));
  }
  // outside is still usable after loose was destroyed while holding it, so a non-owning array does
  // not delete what it holds.
  outside.name->SetString("still here");
  EXPECT_STREQ(outside.name->GetString(), "still here");

  Items a;
  Items b;
  ASSERT_TRUE(a.FromJsonString(R"([{"name":"x","role":0},{"name":"y","role":30}])", -1));
  EXPECT_FALSE(b.Equals(&a));
  ASSERT_TRUE(b.CloneFrom(&a));
  EXPECT_TRUE(b.Equals(&a));
  ASSERT_TRUE(a.FromJsonString(R"([{"name":"only"}])", -1));
  // CloneFrom replaces b's two elements with a's one.
  ASSERT_TRUE(b.CloneFrom(&a));
  ASSERT_EQ(b.GetCount(), 1);
  EXPECT_TRUE(b.Equals(&a));
  char buffer[64];
  ASSERT_GT(b.ToJsonString(buffer, sizeof buffer), 0);
  // The role that was never parsed is written with its default, -1.
  EXPECT_STREQ(buffer, R"([{"name":"only","role":-1}])");
}

}  // namespace
