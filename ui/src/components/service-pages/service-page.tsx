// Picks the page of the selected service by its type.
import type { ComponentType } from "react";
import { SystemDashboard } from "@/components/dashboard/system-dashboard";
import { ServicePageFrame } from "@/components/services/service-page-frame";
import type { PageEnvironment, ServiceData } from "@/types/records";
import { CustomServicePage } from "./custom-service-page";
import { HostsPage } from "./hosts-page";
import { NginxPage } from "./nginx-page";
import { NodejsPage } from "./nodejs-page";
import { PythonPage } from "./python-page";
import { ServicePagePlaceholder, type ServicePageProps } from "./service-page-placeholder";
import { SslPage } from "./ssl-page";

type PageKind = "runtime" | "mongodb" | "mysql-family" | "postgresql" | "web" | "ssl" | "custom";

/** Which page each service type gets, and whether it is given the selected environment. */
export const SERVICE_PAGE_TABLE: Record<string, { kind: PageKind; withEnvironment: boolean }> = {
  nodejs: { kind: "runtime", withEnvironment: true },
  python: { kind: "runtime", withEnvironment: true },
  mongodb: { kind: "mongodb", withEnvironment: false },
  mariadb: { kind: "mysql-family", withEnvironment: false },
  mysql: { kind: "mysql-family", withEnvironment: false },
  postgresql: { kind: "postgresql", withEnvironment: true },
  nginx: { kind: "web", withEnvironment: true },
  host: { kind: "web", withEnvironment: true },
  ssl: { kind: "ssl", withEnvironment: true },
  custom: { kind: "custom", withEnvironment: true },
};

const PAGE_TITLES: Record<PageKind, string> = {
  runtime: "语言运行时",
  mongodb: "MongoDB",
  "mysql-family": "MySQL / MariaDB",
  postgresql: "PostgreSQL",
  web: "Nginx / Hosts",
  ssl: "证书",
  custom: "自定义服务",
};

function RuntimePage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  const Body = serviceData.type === "python" ? PythonPage : NodejsPage;
  return (
    <ServicePageFrame serviceData={serviceData}>
      <Body selectedEnvironment={selectedEnvironment} serviceData={serviceData} />
    </ServicePageFrame>
  );
}

function WebPage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  const Body = serviceData.type === "host" ? HostsPage : NginxPage;
  return (
    <ServicePageFrame serviceData={serviceData}>
      <Body selectedEnvironment={selectedEnvironment} serviceData={serviceData} />
    </ServicePageFrame>
  );
}

function CertificatePage({ selectedEnvironment, serviceData }: ServicePageProps) {
  if (!selectedEnvironment) return null;
  return (
    <ServicePageFrame serviceData={serviceData}>
      <SslPage selectedEnvironment={selectedEnvironment} serviceData={serviceData} />
    </ServicePageFrame>
  );
}

function CustomPage({ serviceData }: ServicePageProps) {
  return (
    <ServicePageFrame serviceData={serviceData}>
      <CustomServicePage serviceData={serviceData} />
    </ServicePageFrame>
  );
}

const BUILT_PAGES: Partial<Record<PageKind, ComponentType<ServicePageProps>>> = {
  runtime: RuntimePage,
  web: WebPage,
  ssl: CertificatePage,
  custom: CustomPage,
};

const PAGES = Object.fromEntries(
  (Object.keys(PAGE_TITLES) as PageKind[]).map((kind) => [
    kind,
    BUILT_PAGES[kind] ??
      ((props: ServicePageProps) => <ServicePagePlaceholder {...props} title={PAGE_TITLES[kind]} />),
  ]),
) as Record<PageKind, ComponentType<ServicePageProps>>;

export function ServicePage({
  selectedEnvironment,
  serviceData,
}: {
  selectedEnvironment: PageEnvironment | undefined;
  serviceData: ServiceData | undefined;
}) {
  const entry = serviceData ? SERVICE_PAGE_TABLE[serviceData.type] : undefined;
  if (!serviceData || !selectedEnvironment || !entry) return <SystemDashboard />;
  const Page = PAGES[entry.kind];
  return (
    <Page
      serviceData={serviceData}
      selectedEnvironment={entry.withEnvironment ? selectedEnvironment : undefined}
    />
  );
}
