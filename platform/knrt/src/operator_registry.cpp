#include <map>
#include <mutex>

#include "operator.h"
#include "report.h"

namespace knrt {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, OperatorDef> operators;
};

// Operators register from static initialisers of their own files, so the
// registry must exist before the first of them runs.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

bool registerOperator(const OperatorDef& def) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (def.name == nullptr || def.parse == nullptr || def.run == nullptr || !r.operators.emplace(def.name, def).second) {
        fail("registerOperator", -1, "operator '%s' is incomplete or registered twice",
             def.name != nullptr ? def.name : "(null)");
        return false;
    }
    return true;
}

const OperatorDef* findOperator(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.operators.find(name);
    return it == r.operators.end() ? nullptr : &it->second;
}

}  // namespace knrt
