// Host implementation of the JSON model library on cJSON.
#include "platform/json_model.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

#include "device/device_constants.h"

namespace {

struct CJsonDeleter {
  void operator()(cJSON* node) const { cJSON_Delete(node); }
};
using CJsonPtr = std::unique_ptr<cJSON, CJsonDeleter>;

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// cJSON recurses once per nesting level; refuse deep text before it starts.
bool nestingWithinCap(const char* text, size_t length) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

// Parses exactly one JSON value followed by nothing but white space.
CJsonPtr parseDocument(const char* text, int length) {
  if (text == nullptr || length < -1) return nullptr;
  size_t size;
  if (length == -1) {
    size = strnlen(text, kMaxJsonTextBytes + 1);
  } else {
    size = static_cast<size_t>(length);
  }
  if (size > kMaxJsonTextBytes || !nestingWithinCap(text, size)) return nullptr;
  const char* end = nullptr;
  CJsonPtr root(cJSON_ParseWithLengthOpts(text, size, &end, 0));
  if (!root || end == nullptr) return nullptr;
  for (const char* p = end; p < text + size; ++p) {
    if (!isJsonSpace(*p)) return nullptr;
  }
  return root;
}

int printDocument(const cJSON* root, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return -1;
  char* text = cJSON_PrintUnformatted(root);
  if (text == nullptr) return -1;
  const size_t length = std::strlen(text);
  int result = -1;
  if (length < static_cast<size_t>(size)) {
    std::memcpy(buffer, text, length + 1);
    result = static_cast<int>(length);
  }
  cJSON_free(text);
  return result;
}

// A JSON number that is a whole number within [low, high].
bool integralInRange(const cJSON* node, double low, double high, double& value) {
  if (!cJSON_IsNumber(node)) return false;
  value = node->valuedouble;
  return std::isfinite(value) && std::floor(value) == value && value >= low && value <= high;
}

}  // namespace

// ---------------------------------------------------------------- JsonField

JsonField::JsonField(const char* key, Type type, bool required) : key_(key), type_(type), required_(required) {}

const char* JsonField::GetString() const { return type_ == Type::Text ? text_.c_str() : ""; }
int32_t JsonField::GetInt() const { return type_ == Type::Int ? int_ : 0; }
uint32_t JsonField::GetUInt() const { return type_ == Type::UInt ? uint_ : 0; }
uint8_t JsonField::GetUChar() const { return type_ == Type::UChar ? static_cast<uint8_t>(uint_) : 0; }
bool JsonField::GetBool() const { return type_ == Type::Bool && int_ != 0; }
JsonObject* JsonField::GetObject() const { return type_ == Type::Object ? object_ : nullptr; }
JsonArray* JsonField::GetArray() const { return type_ == Type::Array ? array_ : nullptr; }

bool JsonField::SetString(const char* value) {
  if (type_ != Type::Text || value == nullptr) return false;
  const size_t length = strnlen(value, static_cast<size_t>(textLength_));
  if (length >= static_cast<size_t>(textLength_)) return false;
  text_.assign(value, length);
  hasValue_ = true;
  return true;
}

bool JsonField::SetInt(int32_t value) {
  if (type_ != Type::Int) return false;
  int_ = value;
  hasValue_ = true;
  return true;
}

bool JsonField::SetUInt(uint32_t value) {
  if (type_ != Type::UInt) return false;
  uint_ = value;
  hasValue_ = true;
  return true;
}

bool JsonField::SetUChar(uint8_t value) {
  if (type_ != Type::UChar) return false;
  uint_ = value;
  hasValue_ = true;
  return true;
}

bool JsonField::SetBool(bool value) {
  if (type_ != Type::Bool) return false;
  int_ = value ? 1 : 0;
  hasValue_ = true;
  return true;
}

bool JsonField::ValueEquals(const JsonField& other) const {
  if (type_ != other.type_ || key_ != other.key_) return false;
  switch (type_) {
    case Type::Text:
      return text_ == other.text_;
    case Type::Int:
    case Type::Bool:
      return int_ == other.int_;
    case Type::UInt:
    case Type::UChar:
      return uint_ == other.uint_;
    case Type::Object:
      if (object_ == nullptr || other.object_ == nullptr) return object_ == other.object_;
      return object_->Equals(other.object_);
    case Type::Array:
      if (array_ == nullptr || other.array_ == nullptr) return array_ == other.array_;
      return array_->Equals(other.array_);
  }
  return false;
}

// --------------------------------------------------------------- JsonObject

JsonObject::JsonObject() = default;
JsonObject::~JsonObject() = default;

JsonField* JsonObject::insert(const char* key, JsonField::Type type, bool required) {
  if (key == nullptr || GetField(key) != nullptr) return nullptr;
  fields_.push_back(std::unique_ptr<JsonField>(new JsonField(key, type, required)));
  return fields_.back().get();
}

JsonField* JsonObject::InsertValue(const char* key, const char* value, int length, bool required) {
  if (length <= 0) return nullptr;
  JsonField* field = insert(key, JsonField::Type::Text, required);
  if (field == nullptr) return nullptr;
  field->textLength_ = length;
  if (value != nullptr) field->text_.assign(value, strnlen(value, static_cast<size_t>(length - 1)));
  return field;
}

JsonField* JsonObject::InsertValue(const char* key, int32_t value, bool required) {
  JsonField* field = insert(key, JsonField::Type::Int, required);
  if (field != nullptr) field->int_ = value;
  return field;
}

JsonField* JsonObject::InsertValue(const char* key, uint32_t value, bool required) {
  JsonField* field = insert(key, JsonField::Type::UInt, required);
  if (field != nullptr) field->uint_ = value;
  return field;
}

JsonField* JsonObject::InsertValue(const char* key, uint8_t value, bool required) {
  JsonField* field = insert(key, JsonField::Type::UChar, required);
  if (field != nullptr) field->uint_ = value;
  return field;
}

JsonField* JsonObject::InsertValue(const char* key, bool value, bool required) {
  JsonField* field = insert(key, JsonField::Type::Bool, required);
  if (field != nullptr) field->int_ = value ? 1 : 0;
  return field;
}

JsonField* JsonObject::InsertValue(const char* key, JsonObject* value, bool required) {
  if (value == nullptr || value == this) return nullptr;
  JsonField* field = insert(key, JsonField::Type::Object, required);
  if (field != nullptr) field->object_ = value;
  return field;
}

JsonField* JsonObject::InsertValue(const char* key, JsonArray* value, bool required) {
  if (value == nullptr) return nullptr;
  JsonField* field = insert(key, JsonField::Type::Array, required);
  if (field != nullptr) field->array_ = value;
  return field;
}

JsonField* JsonObject::GetField(int index) const {
  if (index < 0 || index >= GetFieldCount()) return nullptr;
  return fields_[static_cast<size_t>(index)].get();
}

JsonField* JsonObject::GetField(const char* key) const {
  if (key == nullptr) return nullptr;
  for (const auto& field : fields_) {
    if (field->key_ == key) return field.get();
  }
  return nullptr;
}

bool JsonObject::FromJson(void* node) {
  const cJSON* object = static_cast<const cJSON*>(node);
  if (!cJSON_IsObject(object)) return false;
  for (const auto& field : fields_) {
    cJSON* value = cJSON_GetObjectItemCaseSensitive(object, field->key_.c_str());
    if (value == nullptr || cJSON_IsNull(value)) {
      if (field->required_) return false;
      continue;
    }
    double number = 0;
    switch (field->type_) {
      case JsonField::Type::Text:
        if (!cJSON_IsString(value) || !field->SetString(value->valuestring)) return false;
        break;
      case JsonField::Type::Int:
        if (!integralInRange(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                             number))
          return false;
        field->SetInt(static_cast<int32_t>(number));
        break;
      case JsonField::Type::UInt:
        if (!integralInRange(value, 0, std::numeric_limits<uint32_t>::max(), number)) return false;
        field->SetUInt(static_cast<uint32_t>(number));
        break;
      case JsonField::Type::UChar:
        if (!integralInRange(value, 0, 255, number)) return false;
        field->SetUChar(static_cast<uint8_t>(number));
        break;
      case JsonField::Type::Bool:
        if (!cJSON_IsBool(value)) return false;
        field->SetBool(cJSON_IsTrue(value) != 0);
        break;
      case JsonField::Type::Object:
        if (!field->object_->FromJson(value)) return false;
        field->hasValue_ = true;
        break;
      case JsonField::Type::Array:
        if (!field->array_->FromJson(value)) return false;
        field->hasValue_ = true;
        break;
    }
  }
  return true;
}

bool JsonObject::FromJsonString(const char* text, int length) {
  try {
    CJsonPtr root = parseDocument(text, length);
    return root && FromJson(root.get());
  } catch (const std::exception&) {
    return false;
  }
}

bool JsonObject::CloneFrom(JsonObject* other) {
  if (other == nullptr) return false;
  if (other == this) return true;
  if (other->fields_.size() != fields_.size()) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const JsonField& mine = *fields_[i];
    const JsonField& theirs = *other->fields_[i];
    if (mine.key_ != theirs.key_ || mine.type_ != theirs.type_) return false;
  }
  bool ok = true;
  for (size_t i = 0; i < fields_.size(); ++i) {
    JsonField& mine = *fields_[i];
    const JsonField& theirs = *other->fields_[i];
    switch (mine.type_) {
      case JsonField::Type::Object:
        ok = mine.object_->CloneFrom(theirs.object_) && ok;
        break;
      case JsonField::Type::Array:
        ok = mine.array_->CloneFrom(theirs.array_) && ok;
        break;
      default:
        // Same declared length on both sides: the text always fits.
        mine.int_ = theirs.int_;
        mine.uint_ = theirs.uint_;
        mine.text_ = theirs.text_;
        break;
    }
    mine.hasValue_ = theirs.hasValue_;
  }
  return ok;
}

bool JsonObject::Equals(JsonObject* other) {
  if (other == nullptr) return false;
  if (other == this) return true;
  if (other->fields_.size() != fields_.size()) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (!fields_[i]->ValueEquals(*other->fields_[i])) return false;
  }
  return true;
}

bool JsonObject::ToJson(void* node) const {
  cJSON* object = static_cast<cJSON*>(node);
  if (!cJSON_IsObject(object)) return false;
  for (const auto& field : fields_) {
    const char* key = field->key_.c_str();
    cJSON* child = nullptr;
    switch (field->type_) {
      case JsonField::Type::Text:
        child = cJSON_CreateString(field->text_.c_str());
        break;
      case JsonField::Type::Int:
      case JsonField::Type::Bool:
        child = field->type_ == JsonField::Type::Bool ? cJSON_CreateBool(field->int_) : cJSON_CreateNumber(field->int_);
        break;
      case JsonField::Type::UInt:
      case JsonField::Type::UChar:
        child = cJSON_CreateNumber(field->uint_);
        break;
      case JsonField::Type::Object:
        child = cJSON_CreateObject();
        if (child != nullptr && !field->object_->ToJson(child)) {
          cJSON_Delete(child);
          return false;
        }
        break;
      case JsonField::Type::Array:
        child = cJSON_CreateArray();
        if (child != nullptr && !field->array_->ToJson(child)) {
          cJSON_Delete(child);
          return false;
        }
        break;
    }
    if (child == nullptr || !cJSON_AddItemToObject(object, key, child)) {
      cJSON_Delete(child);
      return false;
    }
  }
  return true;
}

int JsonObject::ToJsonString(char* buffer, int size) const {
  try {
    CJsonPtr root(cJSON_CreateObject());
    if (!root || !ToJson(root.get())) return -1;
    return printDocument(root.get(), buffer, size);
  } catch (const std::exception&) {
    return -1;
  }
}

// ---------------------------------------------------------------- JsonArray

JsonArray::JsonArray(bool ownsItems) : ownsItems_(ownsItems) {}

JsonArray::~JsonArray() {
  for (const Slot& slot : items_) {
    if (slot.owned) delete slot.item;
  }
}

JsonObject* JsonArray::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)].item;
}

bool JsonArray::append(JsonObject* item, bool owned) {
  if (item == nullptr || GetCount() >= kMaxJsonArrayItems) return false;
  for (const Slot& slot : items_) {
    if (slot.item == item) return false;
  }
  items_.push_back(Slot{item, owned});
  return true;
}

bool JsonArray::Add(JsonObject* item) { return append(item, ownsItems_); }

bool JsonArray::Remove(JsonObject* item) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->item != item) continue;
    const Slot slot = *it;
    items_.erase(it);
    if (slot.owned) delete slot.item;
    return true;
  }
  return false;
}

bool JsonArray::FromJson(void* node) {
  const cJSON* array = static_cast<const cJSON*>(node);
  if (!cJSON_IsArray(array) || cJSON_GetArraySize(array) > kMaxJsonArrayItems) return false;
  // Through the virtual Remove, so a list of fixed members can keep them.
  std::vector<Slot> held = items_;
  for (const Slot& slot : held) Remove(slot.item);
  bool ok = true;
  for (cJSON* element = array->child; element != nullptr; element = element->next) {
    JsonObject* item = CreateItem();
    if (item == nullptr) return false;
    ok = ProcessParsedItem(element, item) && ok;
  }
  return !ValidateCount() && ok;
}

bool JsonArray::FromJsonString(const char* text, int length) {
  try {
    CJsonPtr root = parseDocument(text, length);
    return root && FromJson(root.get());
  } catch (const std::exception&) {
    return false;
  }
}

bool JsonArray::ProcessParsedItem(void* node, JsonObject* item) {
  if (item == nullptr) return false;
  if (!item->FromJson(node) || !append(item, true)) {
    delete item;
    return false;
  }
  return true;
}

bool JsonArray::ValidateCount() { return false; }

bool JsonArray::ToJson(void* node) {
  cJSON* array = static_cast<cJSON*>(node);
  if (!cJSON_IsArray(array)) return false;
  for (const Slot& slot : items_) {
    cJSON* child = cJSON_CreateObject();
    if (child == nullptr || !slot.item->ToJson(child) || !cJSON_AddItemToArray(array, child)) {
      cJSON_Delete(child);
      return false;
    }
  }
  return true;
}

int JsonArray::ToJsonString(char* buffer, int size) {
  try {
    CJsonPtr root(cJSON_CreateArray());
    if (!root || !ToJson(root.get())) return -1;
    return printDocument(root.get(), buffer, size);
  } catch (const std::exception&) {
    return -1;
  }
}

bool JsonArray::CloneFrom(JsonArray* other) {
  if (other == nullptr) return false;
  if (other == this) return true;
  const int count = other->GetCount();
  bool ok = true;
  const int common = std::min(count, GetCount());
  for (int i = 0; i < common; ++i) ok = GetItem(i)->CloneFrom(other->GetItem(i)) && ok;
  for (int i = GetCount(); i < count; ++i) {
    JsonObject* item = CreateItem();
    if (item == nullptr) return false;
    if (!item->CloneFrom(other->GetItem(i)) || !append(item, true)) {
      delete item;
      return false;
    }
  }
  std::vector<Slot> surplus(items_.begin() + std::min<size_t>(items_.size(), static_cast<size_t>(count)),
                            items_.end());
  for (const Slot& slot : surplus) Remove(slot.item);
  return ok;
}

bool JsonArray::Equals(JsonArray* other) {
  if (other == nullptr) return false;
  if (other == this) return true;
  if (other->GetCount() != GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i) {
    if (!GetItem(i)->Equals(other->GetItem(i))) return false;
  }
  return true;
}
