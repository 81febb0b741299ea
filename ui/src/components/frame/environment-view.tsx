import { ResizableHandle, ResizablePanel, ResizablePanelGroup } from "@/components/ui/resizable";
import { ServiceList } from "@/components/services/service-list";
import { ServicePage } from "@/components/service-pages/service-page";
import type { PageEnvironment } from "@/types/records";
import { selectSelectedServiceData, useEnvironmentStore } from "@/stores/environment-store";

/** The centre with a selected environment: its service list and the selected service's page. */
export function EnvironmentView({
  environment,
  onOpenNavigation,
}: {
  environment: PageEnvironment;
  onOpenNavigation?: (() => void) | undefined;
}) {
  const serviceData = useEnvironmentStore(selectSelectedServiceData);
  return (
    <ResizablePanelGroup direction="horizontal" autoSaveId={undefined}>
      <ResizablePanel defaultSize={30} minSize={10} maxSize={60}>
        <ServiceList
          environment={environment}
          {...(onOpenNavigation ? { onOpenNavigation } : {})}
        />
      </ResizablePanel>
      <ResizableHandle />
      <ResizablePanel defaultSize={69} minSize={40}>
        <ServicePage selectedEnvironment={environment} serviceData={serviceData} />
      </ResizablePanel>
    </ResizablePanelGroup>
  );
}
