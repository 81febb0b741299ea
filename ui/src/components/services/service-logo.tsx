// Service logos bundled with the page, so that nothing is fetched at run time.
import cloudflare from "devicon/icons/cloudflare/cloudflare-original.svg";
import devicon from "devicon/icons/devicon/devicon-original.svg";
import mariadb from "devicon/icons/mariadb/mariadb-original.svg";
import mongodb from "devicon/icons/mongodb/mongodb-original.svg";
import mysql from "devicon/icons/mysql/mysql-original.svg";
import nginx from "devicon/icons/nginx/nginx-original.svg";
import nodejs from "devicon/icons/nodejs/nodejs-original.svg";
import postgresql from "devicon/icons/postgresql/postgresql-original.svg";
import python from "devicon/icons/python/python-original.svg";
import windows11 from "devicon/icons/windows11/windows11-original.svg";
import { cn } from "@/lib/cn";

const LOGOS: Record<string, string> = {
  custom: devicon,
  host: windows11,
  ssl: cloudflare,
  nodejs,
  python,
  mysql,
  mariadb,
  mongodb,
  postgresql,
  nginx,
};

export function logoOf(type: string): string {
  return LOGOS[type] ?? devicon;
}

export function ServiceLogo({ type, className }: { type: string; className?: string }) {
  return <img src={logoOf(type)} alt="" aria-hidden draggable={false} className={cn("select-none", className)} />;
}
