import { Placeholder } from "@/components/ui/placeholder";
import type { PageEnvironment, ServiceData } from "@/types/records";

export interface ServicePageProps {
  selectedEnvironment?: PageEnvironment | undefined;
  serviceData: ServiceData;
}

/** Stands in for a service type's page until that page is built. */
export function ServicePagePlaceholder({ title, serviceData }: ServicePageProps & { title: string }) {
  return (
    <Placeholder title={title}>
      <div className="text-xs text-muted">
        {serviceData.name} {serviceData.version}
      </div>
    </Placeholder>
  );
}
