// JSON model library of the device (closed on the device; device/ holds the
// host implementation). A document type is a class derived from JsonObject or
// JsonArray that declares its keys with InsertValue in its constructor.
//
// Parse rules: a declared key missing from the text (or holding JSON null)
// keeps its current value and its has-value flag; a value of the wrong type,
// a number out of the field's range or a text longer than its length makes
// FromJson fail; keys that are not declared are ignored. Malformed text, text
// nested deeper than the library's cap and text over the size cap fail. After
// a failed FromJson the object may be partly filled: parse into a fresh model.
//
// Nodes passed as void* are the library's parsed-node type; models only hand
// them on (to FromJson of a field or element), never look inside.
//
// None of these classes locks: one thread at a time per object. Nothing throws
// out of FromJson / FromJsonString / ToJsonString (failures are results).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class JsonObject;
class JsonArray;

// One declared key of a JsonObject, owned by that object.
class JsonField {
 public:
  enum class Type : uint8_t { Text, Int, UInt, UChar, Bool, Object, Array };

  const char* GetKey() const { return key_.c_str(); }
  Type GetType() const { return type_; }
  // True while the field has received no value: neither from a parsed text,
  // nor from a setter, nor from CloneFrom of a field that had one.
  bool IsNull() const { return !hasValue_; }

  // Readers return 0 / "" / null when asked for another type than declared.
  const char* GetString() const;
  int32_t GetInt() const;
  uint32_t GetUInt() const;
  uint8_t GetUChar() const;
  bool GetBool() const;
  JsonObject* GetObject() const;
  JsonArray* GetArray() const;

  // Setters store the value and set the has-value flag. False (nothing
  // changed) for another type than declared, or a text of `length` bytes or more.
  bool SetString(const char* value);
  bool SetInt(int32_t value);
  bool SetUInt(uint32_t value);
  bool SetUChar(uint8_t value);
  bool SetBool(bool value);

  // Value equality of two fields of the same key and type (nested objects and
  // arrays through their Equals); the has-value flags are not compared.
  bool ValueEquals(const JsonField& other) const;

 private:
  friend class JsonObject;
  JsonField(const char* key, Type type, bool required);

  std::string key_;
  Type type_;
  bool required_;          // the parse fails when the text lacks the key
  bool hasValue_ = false;
  int32_t int_ = 0;        // Int, and Bool as 0 / 1
  uint32_t uint_ = 0;      // UInt and UChar
  std::string text_;
  int textLength_ = 0;     // Text: buffer length, the NUL included
  JsonObject* object_ = nullptr;  // not owned: the model deletes its nested objects
  JsonArray* array_ = nullptr;    // not owned
};

class JsonObject {
 public:
  JsonObject();
  virtual ~JsonObject();
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Declare one key with its default value; returns the field, which the
  // object owns. `length` of a text is its buffer length (NUL included, so
  // 65 holds 64 bytes of text); a longer default is cut. `required` true makes
  // the parse fail when the text lacks the key. Null on a duplicate key.
  JsonField* InsertValue(const char* key, const char* value, int length, bool required);
  JsonField* InsertValue(const char* key, int32_t value, bool required);
  JsonField* InsertValue(const char* key, uint32_t value, bool required);
  JsonField* InsertValue(const char* key, uint8_t value, bool required);
  JsonField* InsertValue(const char* key, bool value, bool required);
  JsonField* InsertValue(const char* key, JsonObject* value, bool required);
  JsonField* InsertValue(const char* key, JsonArray* value, bool required);

  // Fill the declared fields from a parsed object node (see the parse rules).
  virtual bool FromJson(void* node);
  // Parse `text`: `length` bytes, or up to the NUL when length is -1.
  virtual bool FromJsonString(const char* text, int length);
  // Copy every field value and has-value flag from an object of the same type
  // (nested objects and arrays through their CloneFrom). False, with nothing
  // changed, when `other` is null or declares other keys.
  virtual bool CloneFrom(JsonObject* other);
  // Value equality with an object of the same type; false for null.
  virtual bool Equals(JsonObject* other);

  // Writes every declared field into an object node (a field without a value
  // is written with its current value).
  bool ToJson(void* node) const;
  // Compact JSON text into `buffer` of `size` bytes, NUL-terminated; returns
  // the text length, or -1 when it does not fit or cannot be made.
  int ToJsonString(char* buffer, int size) const;

  int GetFieldCount() const { return static_cast<int>(fields_.size()); }
  JsonField* GetField(int index) const;
  JsonField* GetField(const char* key) const;

 private:
  JsonField* insert(const char* key, JsonField::Type type, bool required);

  std::vector<std::unique_ptr<JsonField>> fields_;  // declaration order
};

class JsonArray {
 public:
  // `ownsItems` true: the array deletes the items given to Add when they are
  // removed or the array is destroyed. Items the parser makes (CreateItem) are
  // always owned by the array.
  explicit JsonArray(bool ownsItems);
  virtual ~JsonArray();
  JsonArray(const JsonArray&) = delete;
  JsonArray& operator=(const JsonArray&) = delete;

  // Appends `item`; false (ownership stays with the caller) for null, an item
  // already held, or a full array (the library's element cap).
  virtual bool Add(JsonObject* item);
  // Takes `item` out (deleting it when owned); false when it is not held.
  virtual bool Remove(JsonObject* item);
  // Replaces the content from a parsed array node: every held item goes
  // through Remove, then each element is made with CreateItem and handed to
  // ProcessParsedItem in document order. False when the node is not an array,
  // has more elements than the cap, any ProcessParsedItem fails (the others
  // are still processed) or ValidateCount reports a wrong count.
  virtual bool FromJson(void* node);
  virtual bool FromJsonString(const char* text, int length);
  // Appends every item to an array node.
  virtual bool ToJson(void* node);
  // As JsonObject::ToJsonString.
  virtual int ToJsonString(char* buffer, int size);
  // Element-wise copy: items at the same position CloneFrom each other, missing
  // ones are made with CreateItem, surplus ones go through Remove.
  virtual bool CloneFrom(JsonArray* other);
  // Same count and every item Equals the one at the same position.
  virtual bool Equals(JsonArray* other);
  // Makes one empty element for the parser; the caller owns it.
  virtual JsonObject* CreateItem() = 0;
  // Default: fills `item` from `node` and appends it; on failure deletes it
  // and returns false. Takes ownership of `item` in every case.
  virtual bool ProcessParsedItem(void* node, JsonObject* item);
  // True when the element count is not acceptable (the parse then fails).
  // Default: any count is acceptable.
  virtual bool ValidateCount();

  int GetCount() const { return static_cast<int>(items_.size()); }
  JsonObject* GetItem(int index) const;

 private:
  struct Slot {
    JsonObject* item;
    bool owned;
  };
  bool append(JsonObject* item, bool owned);

  bool ownsItems_;
  std::vector<Slot> items_;
};
