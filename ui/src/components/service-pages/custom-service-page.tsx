import type { ServiceData } from "@/types/records";
import { CustomEnvVarsCard } from "./custom-env-vars-card";
import { CustomPathsCard } from "./custom-paths-card";

/** The body of a custom service's page: its search-path folders and its variables. */
export function CustomServicePage({ serviceData }: { serviceData: ServiceData }) {
  return (
    <>
      <CustomPathsCard serviceData={serviceData} />
      <CustomEnvVarsCard serviceData={serviceData} />
    </>
  );
}
