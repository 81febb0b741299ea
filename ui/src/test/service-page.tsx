// Shows a service page the way the frame does: the record sits in environment "E", both are
// selected, and the page follows the store as the record changes.
import { render } from "@testing-library/react";
import { ServicePage } from "@/components/service-pages/service-page";
import { selectSelectedServiceData, useEnvironmentStore } from "@/stores/environment-store";
import type { PageEnvironment, ServiceData } from "@/types/records";

export function showServicePage(serviceData: ServiceData) {
  const env: PageEnvironment = {
    id: "E",
    name: "开发",
    status: "active",
    createdAt: "t",
    updatedAt: "t",
    serviceDatas: [serviceData],
  };
  useEnvironmentStore.setState({ environments: [env], selectedEnvironmentId: "E", selectedServiceDataId: serviceData.id });
  function Live() {
    const current = useEnvironmentStore(selectSelectedServiceData);
    const environment = useEnvironmentStore((s) => s.environments[0]);
    return <ServicePage selectedEnvironment={environment} serviceData={current} />;
  }
  return render(<Live />);
}
