#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZTL {

// One SQL statement with its parameters in binding order. The database compiles it (Prepare),
// binds the parameters and runs it as often as the caller likes; destruction finalises it.
class PreparedStatement {
  public:
    enum ParamKind : int32_t { kText = 0, kInteger = 1, kBoolean = 2 };

    struct Param {
        ParamKind kind = kText;
        std::string text;
        int64_t integer = 0;
        bool boolean = false;

        static Param Text(std::string value) { return {kText, std::move(value), 0, false}; }
        static Param Integer(int64_t value) { return {kInteger, {}, value, false}; }
        static Param Boolean(bool value) { return {kBoolean, {}, 0, value}; }
    };

    // The option is the caller's; the database only compares the parameter count with the
    // required one before it binds.
    PreparedStatement(std::string sql, int32_t option, uint32_t requiredParams);
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    // Finalises any compiled statement, then takes the new text, option and count.
    void Reset(std::string sql, int32_t option, uint32_t requiredParams);

    void AddParam(Param param) { _params.push_back(std::move(param)); }
    void AddText(std::string value) { _params.push_back(Param::Text(std::move(value))); }
    void AddInteger(int64_t value) { _params.push_back(Param::Integer(value)); }
    void AddBoolean(bool value) { _params.push_back(Param::Boolean(value)); }
    void ClearParams() { _params.clear(); }

    const std::string& GetSql() const { return _sql; }
    int32_t GetOption() const { return _option; }
    uint32_t GetRequiredParamCount() const { return _requiredParams; }
    const std::vector<Param>& GetParams() const { return _params; }
    bool IsPrepared() const { return _compiled != nullptr; }

  private:
    friend class Database;
    // The library's compiled statement, opaque here.
    struct Compiled;

    void finalize();

    std::string _sql;
    int32_t _option;
    uint32_t _requiredParams;
    std::vector<Param> _params;
    Compiled* _compiled = nullptr;
};

}  // namespace ZTL
