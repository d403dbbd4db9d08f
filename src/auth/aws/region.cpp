#include "auth/aws/region.hpp"

#include "util/dns_label.hpp"

namespace vantor::aws {

Result<void> check_region(std::string_view region) {
  if (region.empty()) return Error::configuration("No AWS region set (AWS_REGION or the region setting)");
  if (!is_dns_label(region)) {
    return Error::configuration("Invalid AWS region: a region is a DNS label such as \"us-east-1\"");
  }
  return {};
}

Result<std::string> service_host(std::string_view service, std::string_view region) {
  if (auto checked = check_region(region); !checked) return std::move(checked).error();
  return std::string(service) + "." + std::string(region) + ".amazonaws.com";
}

}  // namespace vantor::aws
