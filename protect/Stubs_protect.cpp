// Placeholder definitions until the protected-files room lands; replaced by it.
#include "app/SlideForm.h"
#include "platform/Errors.h"
#include "protect/UserGet.h"

namespace mivrel {
TEZXor::TEZXor() { password_ = "tovrek"; }
void TEZXor::SetMode(uint8_t value) { if (value > 1) throw EInvalidMode(); mode_ = static_cast<TXorMode>(value); }
void TEZXor::SetPassword(const std::string& value) { if (value.empty()) throw EInvalidKey(); password_ = value; }
void TEZXor::SetSubKey(int32_t value) { subKey_ = value; }
std::string TEZXor::BuildKey() const { return password_; }
bool TEZXor::Execute(TStream&, TStream&) { return false; }
TUserGet::TUserGet() {}
void TUserGet::Edit1Change() {}
void TUserGet::Button1Click() {}
void TSlideForm::Mivrel1Click() {}
void TSlideForm::FilesCompress(const std::string&, const std::string&, const std::string&) { throw Exception("not yet"); }
void TSlideForm::CleanTempFilesIfNeeded() {}
void TSlideForm::DeleteTempFiles() {}
void TSlideForm::ListReadClick() {}
void TSlideForm::FileCompress(const std::string&, const std::string&) {}
}  // namespace mivrel
